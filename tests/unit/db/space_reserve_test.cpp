// The database's space reserve on a small file system of the test's own: made where its floor
// stays free, given back a step at a time only when the database's own writes (or its opening)
// find no room, and made again once space is back.
#include "db/space_reserve.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include "db/database.hpp"
#include "device/space_floors.hpp"
#include "support/log_capture.hpp"
#include "support/small_file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::db {
namespace {

namespace fs = std::filesystem;
using device::kMiB;

constexpr auto kFloor = device::space_floor(device::SpaceWriter::kDatabaseReserve);

std::uint64_t reserve_file_size(const fs::path& card) {
    std::error_code ec;
    const auto size = fs::file_size(card / SpaceReserve::kFileName, ec);
    return ec ? 0 : size;
}

// A row of the application log as big as a handful of track rows, committed on its own.
void write_row(Database& database) {
    SQLite::Statement insert(*database.lock(),
                             "INSERT INTO system_logs (level, source, message) VALUES ('info', 'test', ?1)");
    insert.bind(1, std::string(1000, 'r'));
    insert.exec();
}

TEST(SpaceReserveSize, OnePercentOfTheCardWithinItsBounds) {
    EXPECT_EQ(SpaceReserve::size_for(0), SpaceReserve::kMinSize);
    EXPECT_EQ(SpaceReserve::size_for(256 * kMiB), SpaceReserve::kMinSize);
    EXPECT_EQ(SpaceReserve::size_for(2048 * kMiB), 2048 * kMiB / 100);
    EXPECT_EQ(SpaceReserve::size_for(64 * 1024 * kMiB), SpaceReserve::kMaxSize);
}

class SpaceReserveCard : public ::testing::Test {
protected:
    // body runs with card() a 40 MiB file system; skipped where the test may not mount one.
    void on_card(const std::function<void()>& body) {
        const auto refused = test::on_small_file_system(card(), 40 * kMiB, body);
        if (!refused.empty()) GTEST_SKIP() << refused;
    }
    fs::path card() const { return dir_ / "card"; }

    test::TempDir dir_;
};

TEST_F(SpaceReserveCard, IsMadeOnlyAsFarAsItsFloorStaysFree) {
    on_card([&] {
        // Room for one step above the floor, not for two.
        {
            SpaceReserve probe(card());
            ASSERT_EQ(probe.size(), SpaceReserve::kMinSize);
        }
        const auto keep = kFloor + SpaceReserve::kStep + SpaceReserve::kStep / 2;
        test::fill_file_system(card() / "filler");
        fs::resize_file(card() / "filler", fs::file_size(card() / "filler") - keep);
        SpaceReserve reserve(card());
        EXPECT_EQ(reserve.refill(), SpaceReserve::kStep);
        EXPECT_EQ(reserve_file_size(card()), SpaceReserve::kStep);
        EXPECT_GE(test::free_bytes(card()), kFloor);

        fs::remove(card() / "filler");
        EXPECT_EQ(reserve.refill(), SpaceReserve::kMinSize);
        // A later start finds the reserve it left.
        EXPECT_EQ(SpaceReserve(card()).held(), SpaceReserve::kMinSize);
    });
}

TEST_F(SpaceReserveCard, WritesOnAFullCardDrawOnItAndItIsMadeAgainWhenSpaceIsBack) {
    on_card([&] {
        test::open_migrated_database(card() / "zub.db");
        auto opened = Database::open(card() / "zub.db", {.space_reserve = true});
        ASSERT_TRUE(opened) << opened.error();
        auto& database = **opened;
        auto& reserve = *database.space_reserve();
        ASSERT_EQ(reserve.refill(), SpaceReserve::kMinSize);

        test::fill_file_system(card() / "filler");
        ASSERT_EQ(test::free_bytes(card()), 0U);
        test::LogCapture log("brix_server::db");
        // Well past what SQLite had allocated before the card filled: every row is kept.
        constexpr int kRows = 1500;
        for (int i = 0; i < kRows; ++i) ASSERT_NO_THROW(write_row(database)) << "row " << i;
        EXPECT_EQ(database.lock()->execAndGet("SELECT count(*) FROM system_logs WHERE source = 'test'").getInt(),
                  kRows);
        EXPECT_LT(reserve.held(), SpaceReserve::kMinSize);
        EXPECT_EQ(reserve_file_size(card()), reserve.held());
        ASSERT_TRUE(reserve.full_at());
        EXPECT_LT(*reserve.full_at(), SpaceReserve::kStep);
        EXPECT_GE(log.count("data file system full: "), 1U);

        // Nothing is made again while the card is still full.
        EXPECT_EQ(reserve.refill(), reserve.held());
        EXPECT_TRUE(reserve.full_at());
        fs::remove(card() / "filler");
        EXPECT_EQ(reserve.refill(), SpaceReserve::kMinSize);
        EXPECT_FALSE(reserve.full_at());
    });
}

TEST_F(SpaceReserveCard, ACleanlyClosedDatabaseOpensOnAFullCard) {
    on_card([&] {
        {
            test::open_migrated_database(card() / "zub.db");
            auto opened = Database::open(card() / "zub.db", {.space_reserve = true});
            ASSERT_TRUE(opened) << opened.error();
            ASSERT_EQ((*opened)->space_reserve()->refill(), SpaceReserve::kMinSize);
        }
        ASSERT_FALSE(fs::exists(card() / "zub.db-wal"));
        test::fill_file_system(card() / "filler");
        ASSERT_EQ(test::free_bytes(card()), 0U);

        // Without the reserve there is no way in.
        EXPECT_FALSE(Database::open(card() / "zub.db"));
        auto opened = Database::open(card() / "zub.db", {.space_reserve = true});
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_LT((*opened)->space_reserve()->held(), SpaceReserve::kMinSize);
        EXPECT_NO_THROW(write_row(**opened));
    });
}

}  // namespace
}  // namespace brix::db
