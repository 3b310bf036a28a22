// The HTTP date format (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") of Date, Last-Modified
// and the conditional request headers.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace brix::http {

std::string http_date(std::time_t when);
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace brix::http
