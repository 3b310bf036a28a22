// Reading request bodies for handlers: JSON bodies under the JSON settings (a JSON media type,
// at most 65536 bytes before and after content decoding) and raw bodies under a route's own
// limit. A refusal comes back as the plain-text answer the client gets.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include <boost/json/value.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::http {

inline constexpr std::size_t kJsonBodyLimit = 65536;

std::expected<boost::json::value, Response> read_json_body(const Request& request);

// The decoded body; 413 "payload reached size limit" past the limit. The route must have been
// registered with the same limit, so the server read no more than that.
std::expected<std::string, Response> read_raw_body(const Request& request, std::size_t limit);

// The text of a JSON parse failure: the parser's description with line and column.
std::string json_error_text(std::string_view document, std::size_t offset, std::string_view description);

}  // namespace brix::http
