// Replays the request-body fuzzer's corpus in every test run: each input keeps the readers'
// contract, and the seeds of every encoding decode to the same document.
#include <gtest/gtest.h>

#include <map>

#include <boost/json/serialize.hpp>

#include "fuzz/body_input.hpp"
#include "support/fuzz_corpus.hpp"

namespace brix::fuzz {
namespace {

// Input names mapped to their raw contents; the tests below pick seeds by name.
std::map<std::string, std::string> corpus() {
    return test::fuzz_corpus("body");
}

// Uses the fuzzer's own body_request, so an input stands for the same request here as there.
http::Request request_for(const std::string& input) {
    return body_request(test::as_fuzz_input(input));
}

TEST(BodyCorpus, EveryInputKeepsTheReadersContract) {
    const auto inputs = corpus();
    // Without this, a corpus that was not found would let the loop pass having checked nothing.
    ASSERT_FALSE(inputs.empty());
    for (const auto& [name, input] : inputs) EXPECT_TRUE(read_body_both_ways(request_for(input))) << name;
}

TEST(BodyCorpus, EveryEncodingGivesTheSameDocument) {
    const auto inputs = corpus();
    const auto plain = http::read_json_body(request_for(inputs.at("plain")));
    ASSERT_TRUE(plain);
    for (const auto* name : {"gzip", "deflate", "br", "zstd"}) {
        const auto decoded = http::read_json_body(request_for(inputs.at(name)));
        ASSERT_TRUE(decoded) << name;
        // Comparing the serialized text also compares the order of keys, which equality of
        // Boost.JSON objects ignores.
        EXPECT_EQ(boost::json::serialize(*decoded), boost::json::serialize(*plain)) << name;
    }
}

TEST(BodyCorpus, RefusalsOfTheHostileSeeds) {
    const auto inputs = corpus();
    // Gives 200 for a body that was read, so a seed accepted by mistake shows up as a plain status
    // mismatch.
    const auto status = [&](const char* name) {
        const auto body = http::read_json_body(request_for(inputs.at(name)));
        return body ? 200 : body.error().status();
    };
    // The bomb is refused for its size, the other seeds as bad requests.
    EXPECT_EQ(status("zstd-bomb"), 413);
    EXPECT_EQ(status("gzip-cut"), 400);
    EXPECT_EQ(status("deep"), 400);
    EXPECT_EQ(status("trailing-comma"), 400);
}

}  // namespace
}  // namespace brix::fuzz
