// Replays the JSON record fuzzer's corpus in every test run: each input keeps the reader's
// contract, and the hostile seeds are refused with their place in the text.
#include <gtest/gtest.h>

#include "fuzz/record_input.hpp"
#include "support/fuzz_corpus.hpp"

namespace brix::fuzz {
namespace {

TEST(RecordCorpus, EveryInputKeepsTheReadersContract) {
    const auto inputs = test::fuzz_corpus("record");
    ASSERT_FALSE(inputs.empty());
    for (const auto& [name, input] : inputs) EXPECT_TRUE(read_records(test::as_fuzz_input(input))) << name;
}

TEST(RecordCorpus, SeedsReadAsTheirNamesSay) {
    const auto inputs = test::fuzz_corpus("record");
    const auto vpn = [&](const char* name, json::UnknownMembers unknown = json::UnknownMembers::kRefuse) {
        return json::read_record<vpn::VpnConfig>(inputs.at(name).substr(1), unknown);
    };
    EXPECT_TRUE(vpn("vpn-good"));
    EXPECT_EQ(vpn("vpn-number-then-bytes").error(), "extra data at line 1 column 3");
    EXPECT_TRUE(vpn("vpn-repeated-deep", json::UnknownMembers::kIgnore)
                    .error()
                    .starts_with("duplicate field `k` at line 1 column "));
    const auto camera = json::read_record<camera::CameraConfig>(inputs.at("camera-overflow").substr(1));
    ASSERT_FALSE(camera);
    EXPECT_TRUE(camera.error().starts_with("invalid type: floating point")) << camera.error();
    EXPECT_FALSE(json::read_record<network::NetworkConfig>(inputs.at("network-unknown").substr(1)));
    EXPECT_TRUE(json::read_record<network::NetworkConfig>(inputs.at("network-unknown").substr(1),
                                                          json::UnknownMembers::kIgnore));
}

}  // namespace
}  // namespace brix::fuzz
