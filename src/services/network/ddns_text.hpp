// The texts of a dynamic DNS update: the URL's encoding, the curl configuration line that
// carries the credentials, and the redaction of everything the updater logs or answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brix::ddns {

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

// The text as the inside of a double-quoted curl configuration value: control characters
// (C0, DEL, C1) dropped, so the value stays on one line, and '"' and '\' escaped.
std::string escape_curl_config(std::string_view text);

// The text with each non-empty secret replaced by "***", then the values of "password=",
// "pass=", "token=", "auth=", "key=", "apikey=", "api_key=" and "secret=" (any letter case, at
// the start of a word) replaced by "***", then the passwords of URLs' user information.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace brix::ddns
