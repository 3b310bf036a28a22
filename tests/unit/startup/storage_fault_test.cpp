#include "startup/storage_fault.hpp"

#include <gtest/gtest.h>

#include "support/read_only_dir.hpp"
#include "support/small_file_system.hpp"
#include "support/temp_dir.hpp"

namespace brix::startup {
namespace {

TEST(StorageFault, AHealthyDirectoryIsNoFaultAndOneThatRefusesWritesIs) {
    const test::TempDir data;
    EXPECT_EQ(storage_fault(data.path()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(data / ".storage-check"));
    EXPECT_EQ(storage_fault(data / "missing"), ota::FaultKind::kIo);

    const test::ReadOnlyDir read_only(data.path());
    ASSERT_TRUE(read_only.refuses_files());
    EXPECT_TRUE(storage_fault(data.path()).has_value());
}

TEST(StorageFault, AFullCardIsNoSpace) {
    const test::TempDir dir;
    const auto card = dir / "card";
    const auto refused = test::on_small_file_system(card, 4 << 20, [&] {
        EXPECT_EQ(storage_fault(card), std::nullopt);
        test::fill_file_system(card / "filler");
        EXPECT_EQ(storage_fault(card), ota::FaultKind::kNoSpace);
    });
    if (!refused.empty()) GTEST_SKIP() << refused;
}

}  // namespace
}  // namespace brix::startup
