// Small text operations the configuration, helpers and log lines share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brix::text {

// Removes Unicode white space (the White_Space property) at both ends of valid UTF-8 text.
std::string_view trim(std::string_view text);

// Removes ASCII white space (space, tab, line feed, vertical tab, form feed, carriage return).
std::string_view trim_ascii(std::string_view text);

std::string ascii_lower(std::string_view text);

// Valid UTF-8 text with every character mapped to its simple Unicode lower case.
std::string unicode_lower(std::string_view text);

// Whether any character of the text has the Unicode White_Space property.
bool contains_white_space(std::string_view text);

// The pieces of the text between runs of Unicode white space; none for a blank text.
std::vector<std::string_view> split_white_space(std::string_view text);

// The lines of the text (cut at line feeds), each trimmed as by trim(), in order; a last line
// without a line feed counts, an empty text has none.
std::vector<std::string_view> trimmed_lines(std::string_view text);

// The entries of a comma-separated list, each trimmed as by trim(), empty ones skipped.
std::vector<std::string_view> comma_list(std::string_view text);

// The text in double quotes with quotes, backslashes and control characters escaped,
// the way values are shown inside messages: "a\"b\n".
std::string quoted(std::string_view text);

// A decimal number with an optional single leading '+' and nothing else; nothing on any other
// text or on overflow.
std::optional<unsigned long long> parse_unsigned(std::string_view text);

}  // namespace brix::text
