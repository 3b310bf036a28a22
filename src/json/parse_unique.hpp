// The one reader of JSON text the server did not write itself: request bodies, JSON in queries,
// the update manifest, sidecar files, helper programs' output. A text is one standard JSON value
// (UTF-8) and nothing after it but blanks; an object naming a member twice is refused, because
// the plain Boost.JSON parser keeps the last of repeated members, which would let a forged or
// confused document pass one reader and mean something else to another. Only the error_code
// forms of Boost.JSON run beneath it, so no text can make it throw.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/json/value.hpp>

namespace brix::json {

// Where each value of a document ends (the offset just past it), by path: "" for the root,
// "\x1f"-separated member names and indexes below it.
using ValueEnds = std::unordered_map<std::string, std::size_t>;

// The message followed by " at line L column C" for that byte offset of the text.
std::string located(std::string_view text, std::size_t offset, std::string_view message);

// The document, or why it is not one, with its line and column: the parser's own message,
// "extra data" for bytes after a complete value, "duplicate field `{name}`". With ends, also
// where each value ends.
std::expected<boost::json::value, std::string> parse_unique(std::string_view text, ValueEnds* ends = nullptr);

}  // namespace brix::json
