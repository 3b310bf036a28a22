// The texts of a dynamic DNS update: the URL's encoding, the curl configuration line that
// carries the credentials, and the redaction of everything the updater logs or answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/redact_secrets.hpp"

namespace brix::ddns {

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

// The text as the inside of a double-quoted curl configuration value: control characters
// (C0, DEL, C1) dropped, so the value stays on one line, and '"' and '\' escaped.
std::string escape_curl_config(std::string_view text);

// Everything the updater logs or answers is redacted by the shared rule.
using text::redact_secrets;

}  // namespace brix::ddns
