// Replays the token fuzzer's corpus in every test run: each input keeps the decoders' contract,
// and the seeds that stand for well-known tokens are read the way a client expects.
#include <gtest/gtest.h>

#include "fuzz/token_input.hpp"
#include "support/fuzz_corpus.hpp"

namespace brix::fuzz {
namespace {

TEST(TokenCorpus, EveryInputKeepsTheDecodersContract) {
    const auto inputs = test::fuzz_corpus("token");
    ASSERT_FALSE(inputs.empty());
    for (const auto& [name, input] : inputs) EXPECT_TRUE(decode_tokens(test::as_fuzz_input(input))) << name;
}

TEST(TokenCorpus, SeedsReadAsTheirNamesSay) {
    const auto inputs = test::fuzz_corpus("token");
    const test::ManualClock clock(kJudgedAt);
    const auto session = [&](const char* name) {
        return auth::verify_jwt(inputs.at(name).substr(1), token_secret(), clock).has_value();
    };
    const auto signed_claims = [&](const char* name) {
        return auth::decode_claims(signed_session_token(inputs.at(name).substr(1)), token_secret(),
                                   auth::jwt_validation(), clock);
    };
    EXPECT_TRUE(session("session-valid"));
    EXPECT_FALSE(session("session-bad-signature"));
    EXPECT_FALSE(session("session-two-parts"));
    ASSERT_TRUE(signed_claims("signed-claims"));
    EXPECT_EQ(signed_claims("signed-claims")->sub, "default-admin");
    EXPECT_EQ(signed_claims("signed-no-iss")->iss, "zub");
    EXPECT_FALSE(signed_claims("signed-expired"));
    EXPECT_FALSE(signed_claims("signed-alg-none"));
    EXPECT_FALSE(signed_claims("signed-repeated-member"));
    EXPECT_FALSE(signed_claims("signed-negative-exp"));
}

}  // namespace
}  // namespace brix::fuzz
