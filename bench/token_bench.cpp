// Cost of the two credential checks the request gate makes on every gated request: a session
// token (HS256 JWT) and a stream token. The stream token's subject lookup is an in-memory
// stand-in here, so the figure is the cryptography and parsing alone.
#include <benchmark/benchmark.h>

#include "auth/session_token.hpp"
#include "middleware/stream_token.hpp"

namespace {

const brix::JwtSecret kSecret("bench-secret-bench-secret-bench-secret");

void BM_VerifySessionToken(benchmark::State& state) {
    const auto exp = brix::unix_seconds(brix::system_clock().system_now()) + brix::auth::kSessionLifetimeSecs;
    const auto token = brix::auth::encode_claims(
        {.sub = "default-admin", .username = "admin", .role = "admin", .exp = exp, .token_version = 1}, kSecret);
    for (auto _ : state) {
        auto claims = brix::auth::verify_jwt(*token, kSecret);
        benchmark::DoNotOptimize(claims);
    }
}
BENCHMARK(BM_VerifySessionToken)->Unit(benchmark::kMicrosecond);

void BM_VerifyStreamToken(benchmark::State& state) {
    const auto token = brix::middleware::mint_stream_token(kSecret, "default-admin", 1,
                                                           brix::unix_seconds(brix::system_clock().system_now()) + 3600,
                                                           brix::middleware::StreamScope::kHls);
    const brix::middleware::StreamTokenLookup lookup = [](std::string_view) {
        return std::optional<brix::middleware::StreamTokenSubject>({.token_version = 1, .role = "admin"});
    };
    for (auto _ : state) {
        auto subject =
            brix::middleware::verify_stream_token(kSecret, token, brix::middleware::StreamScope::kHls, lookup);
        benchmark::DoNotOptimize(subject);
    }
}
BENCHMARK(BM_VerifyStreamToken)->Unit(benchmark::kMicrosecond);

}  // namespace
