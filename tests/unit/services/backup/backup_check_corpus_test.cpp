// Replays the backup-check fuzzer's corpus in every test run, so inputs that once found a fault
// stay covered without a fuzzing build.
#include "services/backup/backup_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/backup_check_input.hpp"
#include "support/temp_dir.hpp"

namespace brix::backup {
namespace {

TEST(BackupCheckCorpus, EveryAlteredSeedIsRefusedOrRestored) {
    const fuzz::BackupCheckHarness harness;
    const std::filesystem::path corpus = std::filesystem::path(BRIX_FUZZ_CORPUS_DIR) / "backup_check";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::string content = test::read_file(entry.path());
        EXPECT_TRUE(harness.check({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}))
            << entry.path();
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace brix::backup
