#include "device/space_floors.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace brix::device {
namespace {

// A writer that gives way earlier must keep a higher floor, or a lower writer is stopped first.
TEST(SpaceFloors, FallInTheOrderTheWritersGiveWay) {
    for (std::size_t i = 1; i < kSpaceFloors.size(); ++i) {
        EXPECT_GT(kSpaceFloors[i - 1].bytes, kSpaceFloors[i].bytes) << kSpaceFloors[i].name;
    }
    EXPECT_EQ(kSpaceFloors.front().writer, SpaceWriter::kRecording);
    EXPECT_EQ(kSpaceFloors.back().writer, SpaceWriter::kDatabaseReserve);
    EXPECT_EQ(space_floor(SpaceWriter::kRecording), 100 * kMiB);
}

TEST(SpaceFloors, AWriteMustLeaveItsFloorFree) {
    constexpr auto kFloor = 50 * kMiB;
    struct Case {
        std::uint64_t free;
        std::uint64_t bytes;
        bool allowed;
    };
    const Case cases[] = {
        {kFloor, 0, true},
        {kFloor - 1, 0, false},
        {kFloor + 10, 10, true},
        {kFloor + 10, 11, false},
        // A write larger than the free space never wraps round into room.
        {10, std::numeric_limits<std::uint64_t>::max(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(leaves_floor(SpaceWriter::kBackup, c.free, c.bytes), c.allowed) << c.free << " " << c.bytes;
    }
}

}  // namespace
}  // namespace brix::device
