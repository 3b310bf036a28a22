// Replays the logo fuzzer's corpus in every test run, so inputs that once found a fault stay
// covered without a fuzzing build.
#include "services/branding/logo_processor.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace brix::branding {
namespace {

TEST(LogoCorpus, EveryInputIsDecodedOrRefused) {
    const std::filesystem::path corpus = std::filesystem::path(BRIX_FUZZ_CORPUS_DIR) / "logo";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::string content = test::read_file(entry.path());
        const auto logo = process_logo({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
        if (logo) {
            EXPECT_FALSE(logo->bytes.empty()) << entry.path();
            EXPECT_LE(logo->width, 640u) << entry.path();
            EXPECT_LE(logo->height, 180u) << entry.path();
        } else {
            EXPECT_TRUE(logo.error().starts_with("logo ")) << entry.path() << ": " << logo.error();
        }
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace brix::branding
