// How the request-body fuzzer reads its input, shared with the replay of its corpus: the first
// byte picks the content encoding, the rest is the body of a JSON request. Both readers run;
// each must answer with a value or a refusal, and a decoded body never exceeds its limit.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "http/body_reader.hpp"

namespace brix::fuzz {

inline constexpr std::array<std::string_view, 6> kBodyEncodings = {"", "gzip", "deflate", "br", "zstd", "identity"};

inline http::Request body_request(std::span<const std::uint8_t> input) {
    http::Request request;
    request.method = "POST";
    request.headers.set("Content-Type", "application/json");
    if (input.empty()) return request;
    const auto encoding = kBodyEncodings[input[0] % kBodyEncodings.size()];
    if (!encoding.empty()) request.headers.set("Content-Encoding", encoding);
    request.body.assign(reinterpret_cast<const char*>(input.data() + 1), input.size() - 1);
    return request;
}

// False when a reader broke its contract.
inline bool read_body_both_ways(const http::Request& request) {
    if (auto text = http::read_json_text(request); text && text->size() > http::kJsonBodyLimit) return false;
    (void)http::read_json_body(request);
    if (auto raw = http::read_raw_body(request, http::kLogoBodyLimit); raw && raw->size() > http::kLogoBodyLimit)
        return false;
    return true;
}

}  // namespace brix::fuzz
