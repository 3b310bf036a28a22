// Replays the MAVLink fuzzer's corpus in every test run: each input keeps the parser's, the
// splitter's and the encoder's contracts.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/mavlink_input.hpp"
#include "support/temp_dir.hpp"

namespace brix::fuzz {
namespace {

TEST(MavlinkCorpus, EveryInputKeepsTheCodecsContract) {
    int inputs = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(BRIX_FUZZ_CORPUS_DIR) / "mavlink")) {
        const auto input = test::read_file(entry.path());
        EXPECT_TRUE(mavlink_keeps_contract({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()}))
            << entry.path().filename();
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}

}  // namespace
}  // namespace brix::fuzz
