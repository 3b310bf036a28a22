#include "text/redact_secrets.hpp"

#include <array>

#include "text/redact_url_password.hpp"
#include "text/strings.hpp"

namespace brix::text {
namespace {

constexpr std::string_view kRedacted = "***";

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_word_byte(char c) {
    return is_ascii_alnum(c) || c == '_';
}

bool ends_value(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '&' || c == '\'';
}

std::string replace_secrets(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        std::string replaced;
        std::size_t at = 0;
        for (auto found = out.find(secret); found != std::string::npos; found = out.find(secret, at)) {
            replaced.append(out, at, found - at);
            replaced += kRedacted;
            at = found + secret.size();
        }
        replaced.append(out, at);
        out = std::move(replaced);
    }
    return out;
}

// The length of the key written at `at` followed by '=', or 0.
std::size_t key_at(std::string_view text, std::size_t at) {
    static constexpr std::array<std::string_view, 8> kKeys{"password", "pass",   "token",   "auth",
                                                           "key",      "apikey", "api_key", "secret"};
    for (const auto key : kKeys) {
        if (text.size() - at <= key.size()) continue;
        if (ascii_lower(text.substr(at, key.size())) == key && text[at + key.size()] == '=') return key.size();
    }
    return 0;
}

std::string redact_key_values(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const bool word_start = at == 0 || !is_word_byte(text[at - 1]);
        const auto key = word_start ? key_at(text, at) : 0;
        if (key == 0) {
            out.push_back(text[at++]);
            continue;
        }
        out.append(text.substr(at, key + 1));
        at += key + 1;
        auto end = at;
        while (end < text.size() && !ends_value(text[end])) ++end;
        if (end > at) out += kRedacted;
        at = end;
    }
    return out;
}

}  // namespace

std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets) {
    return redact_url_password(redact_key_values(replace_secrets(text, secrets)));
}

}  // namespace brix::text
