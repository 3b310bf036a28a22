// Replays the origin fuzzer's corpus in every test run: each input keeps the splits' contract,
// and the seeds are the server's own origin exactly when their names say so.
#include <gtest/gtest.h>

#include "fuzz/origin_input.hpp"
#include "support/fuzz_corpus.hpp"

namespace brix::fuzz {
namespace {

TEST(OriginCorpus, EveryInputKeepsTheSplitsContract) {
    const auto inputs = test::fuzz_corpus("origin");
    ASSERT_FALSE(inputs.empty());
    for (const auto& [name, input] : inputs) {
        EXPECT_TRUE(check_origin(test::as_fuzz_input(input))) << name;
        const auto newline = input.find('\n');
        const bool own = name == "same-host-and-port" || name == "ipv6-referer" || name == "empty-port";
        EXPECT_EQ(http::is_own_origin(input.substr(0, newline), input.substr(newline + 1)), own) << name;
    }
}

}  // namespace
}  // namespace brix::fuzz
