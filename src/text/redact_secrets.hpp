// Hiding secrets in a text that is to be logged or answered: known secret values, the values of
// credential-like "key=value" pairs, and the passwords of URLs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brix::text {

// The text with each non-empty secret replaced by "***", then the values of "password=",
// "pass=", "token=", "auth=", "key=", "apikey=", "api_key=" and "secret=" (any letter case, at
// the start of a word) replaced by "***", then the passwords of URLs' user information.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace brix::text
