// Replays the update-bundle fuzzer's corpus in every test run through the update module, as the
// server loads it: each input keeps the unpacker's contract, and the seeds that stand for known
// attacks are refused as the install refuses them.
#include <gtest/gtest.h>

#include "fuzz/bundle_input.hpp"
#include "services/ota/update_transfer.hpp"
#include "support/fuzz_corpus.hpp"
#include "support/temp_dir.hpp"

namespace brix::fuzz {
namespace {

class BundleCorpus : public ::testing::Test {
protected:
    // The seed's refusal, empty when it unpacked; a broken contract fails the test.
    std::string refusal(const std::string& name) const {
        const auto transfer = ota::update_transfer();
        EXPECT_TRUE(transfer) << transfer.error();
        if (!transfer) return "no module";
        std::string refused;
        EXPECT_TRUE(scratch_.unpack(
            test::as_fuzz_input(inputs_.at(name)),
            [&](const auto& bundle, const auto& staging) {
                const auto unpacked = (*transfer)->unpack(bundle, staging, kMaxUnpackedBytes);
                return unpacked ? std::expected<void, std::string>() : std::unexpected(unpacked.error().text);
            },
            &refused))
            << name;
        return refused;
    }

    test::TempDir root_;
    BundleScratch scratch_{root_ / "scratch"};
    std::map<std::string, std::string> inputs_ = test::fuzz_corpus("bundle");
};

TEST_F(BundleCorpus, EveryInputKeepsTheContract) {
    ASSERT_FALSE(inputs_.empty());
    for (const auto& [name, input] : inputs_) refusal(name);
}

TEST_F(BundleCorpus, SeedsAreRefusedAsTheInstallRefusesThem) {
    EXPECT_EQ(refusal("good.tar.xz"), "");
    EXPECT_TRUE(std::filesystem::exists(scratch_.staging() / "brix-server"));
    EXPECT_EQ(refusal("good-plain.tar"), "");
    // libarchive gives no text for a header cut short; the refusal still says what failed.
    EXPECT_EQ(refusal("signed-cut-2036.tar"), "bad tar entry: (no error text)");
    EXPECT_TRUE(refusal("absolute.tar").ends_with("has absolute or parent-dir component — refusing to unpack"));
    EXPECT_TRUE(refusal("parent-dir.tar.xz").ends_with("has absolute or parent-dir component — refusing to unpack"));
    EXPECT_EQ(refusal("symlink-then-file.tar"), "bundle entry d has disallowed type symlink — refusing to unpack");
    EXPECT_EQ(refusal("hardlink.tar"), "bundle entry b has disallowed type hard link — refusing to unpack");
    EXPECT_EQ(refusal("fifo.tar"), "bundle entry p has disallowed type fifo — refusing to unpack");
    EXPECT_EQ(refusal("setuid-and-dot.tar"), "");
    // A few KiB each, reading back as a 1 GiB file: data after a hole (GNU's form, PAX's, and PAX's
    // without the size it declares), and data before one. The size they declare is past the bound,
    // which refuses them before a byte is written; without one, the hole does.
    for (const auto* sparse : {"sparse-gnu.tar", "sparse-pax.tar", "sparse-tail-hole.tar"})
        EXPECT_EQ(refusal(sparse),
                  "unpack entry big: bundle unpacks to more than 67108864 bytes (the size bound) — refusing to unpack")
            << sparse;
    EXPECT_EQ(refusal("sparse-pax-without-size.tar"), "unpack entry big: sparse file — refusing to unpack");
}

}  // namespace
}  // namespace brix::fuzz
