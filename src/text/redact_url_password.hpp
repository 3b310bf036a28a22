// URLs as they may be shown: in log lines and error texts a password in the user information
// never appears.
#pragma once

#include <string>
#include <string_view>

namespace brix::text {

// The URL with the password of "scheme://user:password@host..." replaced by "***"; a URL
// without one (or text that is no URL) comes back unchanged.
std::string redact_url_password(std::string_view url);

}  // namespace brix::text
