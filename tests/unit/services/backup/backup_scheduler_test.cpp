/*
 * Drives the backup scheduler over a migrated database in a temporary directory, with time moved
 * by hand. Some tests call tick(), which makes one run at once; others start run() on a thread,
 * wait until it sleeps on the clock, then advance the time. The count of waits begun shows that
 * the thread has finished its work and gone back to sleep, and only then are the status and the
 * directory read. Each thread is declared after its scheduler, so it is stopped and joined before
 * the scheduler is destroyed. The last test covers the backup listing alone.
 */
#include "services/backup/backup_scheduler.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include "clock/rfc3339.hpp"
#include "db/database.hpp"
#include "services/backup/sqlite_backup.hpp"
#include "support/dir_entries.hpp"
#include "support/eventually.hpp"
#include "support/manual_clock.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;
using backup::BackupScheduler;
using backup::BackupSettings;

class Scheduler : public testing::Test {
protected:
    // Without a clock argument the scheduler follows the fixture's clock_, so a test that passes
    // its own must advance that one instead.
    BackupScheduler scheduler(std::uint64_t hours, std::uint64_t retention = 7, const Clock* clock = nullptr) const {
        return BackupScheduler(data_.path(), *database_,
                               BackupSettings{.enabled = true, .interval_hours = hours, .retention = retention},
                               clock ? *clock : clock_);
    }
    fs::path backups() const { return data_ / "backups"; }
    // An empty table gives nullopt, which keeps "nothing recorded" apart from a recorded 0.
    std::optional<std::int64_t> powered_seconds() const {
        SQLite::Statement row(*database_->lock(), "SELECT seconds FROM backup_powered_time");
        if (!row.executeStep()) return std::nullopt;
        return row.getColumn(0).getInt64();
    }

    // The order of these members matters: the path is built from the directory and the database is
    // opened at that path, and destruction runs the other way round.
    test::TempDir data_;
    const fs::path db_path_ = data_ / "zub.db";
    const std::shared_ptr<Database> database_ = test::open_migrated_database(db_path_);
    test::ManualClock clock_;
};

TEST_F(Scheduler, WithNoBackupOnDiskTheFirstRunIsAMinuteAfterTheStart) {
    auto s = scheduler(2);
    // No run is planned until run() has started.
    EXPECT_EQ(s.status().next_run_at, std::nullopt);
    const auto start = clock_.system_now();
    std::jthread thread([&](std::stop_token stop) { s.run(stop); });
    ASSERT_TRUE(clock_.await_waiters(1));
    auto status = s.status();
    EXPECT_EQ(status.next_run_at, format_rfc3339_utc(start + std::chrono::minutes(1)));
    EXPECT_EQ(status.last_run_at, std::nullopt);
    EXPECT_FALSE(status.last_run_ok);

    // One second short of the minute the thread must still be in its first wait. A second wait
    // would mean that it had woken too early, so this call is expected to time out.
    clock_.advance(std::chrono::minutes(1) - std::chrono::seconds(1));
    EXPECT_FALSE(clock_.await_waits_begun(2, std::chrono::milliseconds(100)));
    EXPECT_EQ(test::names_in(backups()), std::vector<std::string>{});
    clock_.advance(std::chrono::seconds(1));
    ASSERT_TRUE(clock_.await_waits_begun(2, std::chrono::milliseconds(30000)));
    status = s.status();
    ASSERT_EQ(test::names_in(backups()).size(), 1u);
    EXPECT_EQ(status.last_filename, test::names_in(backups()).front());
    EXPECT_TRUE(status.last_run_ok);
    EXPECT_EQ(status.last_run_at, format_rfc3339_utc(start + std::chrono::minutes(1)));
    // The interval counts from the run, not from the start: one minute plus two hours.
    EXPECT_EQ(status.next_run_at, format_rfc3339_utc(start + std::chrono::minutes(1) + std::chrono::hours(2)));
}

TEST_F(Scheduler, ARestartKeepsTheScheduleOfTheNewestBackup) {
    const auto start = clock_.system_now();
    {
        // The inner scope ends the first scheduler and its thread. What the second one shares with
        // it is the data directory, the database and the clock.
        auto first = scheduler(24);
        std::jthread thread([&](std::stop_token stop) { first.run(stop); });
        ASSERT_TRUE(clock_.await_waiters(1));
        clock_.advance(std::chrono::minutes(1));
        ASSERT_TRUE(clock_.await_waits_begun(2, std::chrono::milliseconds(30000)));
        ASSERT_EQ(test::names_in(backups()).size(), 1u);
    }
    clock_.advance(std::chrono::hours(2));
    auto second = scheduler(24);
    std::jthread thread([&](std::stop_token stop) { second.run(stop); });
    ASSERT_TRUE(clock_.await_waiters(1));
    // The first backup was taken one minute after the start. Two of its 24 hours pass while no
    // scheduler runs, so 22 are left, where a plan made without regard to that backup would give
    // one minute.
    const auto due = start + std::chrono::minutes(1) + std::chrono::hours(24);
    EXPECT_EQ(second.status().next_run_at, format_rfc3339_utc(due));
    EXPECT_EQ(due - clock_.system_now(), std::chrono::hours(22));

    clock_.advance(std::chrono::hours(22) - std::chrono::seconds(1));
    // The clock's count runs on across both schedulers: two waits by the first, the third when the
    // second one starts, and the fourth for the second that remains.
    ASSERT_TRUE(clock_.await_waits_begun(4, std::chrono::milliseconds(30000)));  // the last second's
    EXPECT_EQ(test::names_in(backups()).size(), 1u);
    clock_.advance(std::chrono::seconds(1));
    ASSERT_TRUE(clock_.await_waits_begun(5, std::chrono::milliseconds(30000)));
    EXPECT_EQ(test::names_in(backups()).size(), 2u);
    EXPECT_EQ(second.status().last_run_at, format_rfc3339_utc(due));
}

TEST_F(Scheduler, OnlyABackupNamedByASetClockNotAheadOfThisOneSetsTheSchedule) {
    const auto today = clock_.system_now();
    const auto at_1970 = Clock::System{std::chrono::seconds(40)};
    // Here now is what the scheduler's clock shows, dated is the time put in the backup's name,
    // and wait is the expected gap before the first run. With 24 hours between runs, a backup
    // dated 6 hours ago leaves 18; one dated 30 hours ago is overdue, so the one-minute start
    // delay applies.
    const struct {
        const char* label;
        Clock::System now;
        Clock::System dated;
        std::chrono::nanoseconds wait;
    } cases[] = {
        {"within its interval", today, today - std::chrono::hours(6), std::chrono::hours(18)},
        {"past its interval", today, today - std::chrono::hours(30), std::chrono::minutes(1)},
        // Named by a clock that ran ahead, or this clock is behind: it would postpone every run.
        {"ahead of the clock", today, today + std::chrono::hours(48), std::chrono::minutes(1)},
        {"named at 1970", today, at_1970, std::chrono::minutes(1)},
        // The board booted at 1970: no backup can say how long ago it was taken.
        {"clock not set yet", at_1970, today - std::chrono::hours(6), std::chrono::minutes(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A clock and a directory of its own for each case, so that no earlier backup name or
        // clock change affects the plan.
        test::ManualClock clock(c.now);
        test::TempDir data;
        data.write("backups/" + sqlite_backup::new_backup_names(c.dated).file_name, "x");
        data.write("backups/manual.db", "x");  // another name form sets nothing
        BackupScheduler s(data.path(), *database_, BackupSettings{.enabled = true, .interval_hours = 24}, clock);
        std::jthread thread([&](std::stop_token stop) { s.run(stop); });
        ASSERT_TRUE(clock.await_waiters(1));
        EXPECT_EQ(s.status().next_run_at, format_rfc3339_utc(c.now + c.wait));
        // Time arrives: the next run stays as far ahead as it was, shown on the set clock.
        clock.set_system(today + std::chrono::hours(1));
        // Setting the clock moves the displayed time but not the length of the wait. In the first
        // case the run shown is at today plus 1 plus 18 hours.
        EXPECT_EQ(s.status().next_run_at, format_rfc3339_utc(today + std::chrono::hours(1) + c.wait));
    }
}

TEST_F(Scheduler, ABackupTakenWhileTheClockWasNotSetIsPrunedByWhatItHolds) {
    // Backups of a database whose application log grows: each holds more rows than the last.
    const auto backup_at = [&](Clock::System named) {
        database_->lock()->exec("INSERT INTO system_logs (level, source, message) VALUES ('info', 'test', 'x')");
        // The clock passed in only dates the backup's name; the content is whatever the database
        // holds now, one log row more than at the call before.
        const auto made = sqlite_backup::create_backup(db_path_, backups(), test::ManualClock(named));
        EXPECT_TRUE(made) << made.error();
        return made ? made->file_name : std::string();
    };
    const auto today = clock_.system_now();
    const auto oldest = backup_at(today - std::chrono::hours(72));
    const auto older = backup_at(today - std::chrono::hours(48));
    const auto at_1970 = backup_at(Clock::System{std::chrono::seconds(60)});  // a boot that never got the time
    const auto newer = backup_at(today - std::chrono::hours(24));
    auto s = scheduler(24, 3);
    // This makes five backups, of which three are kept. By name the 1970 one would be the first to
    // go, but it holds more log rows than the two oldest, so those are removed instead.
    s.tick();  // today's
    const auto kept = test::names_in(backups());
    EXPECT_EQ(std::ranges::count(kept, oldest), 0);
    EXPECT_EQ(std::ranges::count(kept, older), 0);
    EXPECT_EQ(std::ranges::count(kept, at_1970), 1);
    EXPECT_EQ(std::ranges::count(kept, newer), 1);
    EXPECT_EQ(std::ranges::count(kept, s.status().last_filename.value()), 1);
}

TEST_F(Scheduler, PrunesTheOldestBackupsByName) {
    auto s = scheduler(24, 3);
    for (const char* name : {"zub_backup_20000101_000000_aaaaaaaa.db", "zub_backup_20000102_000000_aaaaaaaa.db",
                             "zub_backup_20000103_000000_aaaaaaaa.db", "manual.db", "zub_backup_x.tmp"}) {
        data_.write(std::string("backups/") + name, "x");
    }
    // Taken on request: the same name form, so it counts.
    data_.write("backups/zub_backup_20000104_000000_bbbbbbbb.db", "x");
    // The run adds a fifth file of the counted name form, so with a retention of 3 the ones of 1
    // and 2 January go. The manual and .tmp files are neither counted nor removed, which leaves
    // five entries.
    s.tick();
    const auto kept = test::names_in(backups());
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept[0], "manual.db");
    EXPECT_EQ(kept[1], "zub_backup_20000103_000000_aaaaaaaa.db");
    EXPECT_EQ(kept[2], "zub_backup_20000104_000000_bbbbbbbb.db");
    EXPECT_EQ(kept[3], s.status().last_filename);
    EXPECT_EQ(kept[4], "zub_backup_x.tmp");
}

TEST_F(Scheduler, AFailureKeepsTheLastGoodNameUntilTheNextSuccess) {
    auto s = scheduler(24);
    s.tick();
    const auto first = s.status().last_filename;
    ASSERT_TRUE(first);
    // Moving the file away makes the next run fail at its source, before there is a new backup to
    // name.
    fs::rename(db_path_, data_ / "away.db");
    clock_.advance(std::chrono::hours(24));
    s.tick();
    auto status = s.status();
    EXPECT_FALSE(status.last_run_ok);
    EXPECT_EQ(status.last_run_error, "source database file is missing");
    EXPECT_EQ(status.last_filename, first);
    // The run time is updated by a failed run too, so it can be later than the backup in
    // last_filename.
    EXPECT_EQ(status.last_run_at, format_rfc3339_utc(clock_.system_now()));

    fs::rename(data_ / "away.db", db_path_);
    s.tick();
    status = s.status();
    EXPECT_TRUE(status.last_run_ok);
    EXPECT_EQ(status.last_run_error, std::nullopt);
    EXPECT_NE(status.last_filename, first);
}

// A vehicle without a battery-backed clock or network time boots at 1970 every time: its powered
// time since the newest scheduled backup, kept across power cuts, keeps the interval.
TEST_F(Scheduler, WithoutATrustedClockTheIntervalIsKeptOnPoweredTime) {
    test::ManualClock at_1970(Clock::System{std::chrono::seconds(100)});
    {
        auto first = scheduler(24, 7, &at_1970);
        std::jthread thread([&](std::stop_token stop) { first.run(stop); });
        ASSERT_TRUE(at_1970.await_waiters(1));
        EXPECT_EQ(first.status().next_run_at, format_rfc3339_utc(at_1970.system_now() + std::chrono::minutes(1)));
        at_1970.advance(std::chrono::minutes(1));
        ASSERT_TRUE(at_1970.await_waits_begun(2, std::chrono::milliseconds(30000)));
        ASSERT_EQ(test::names_in(backups()).size(), 1u);
        // The backup just taken starts the count of powered time from 0.
        EXPECT_EQ(powered_seconds(), 0);
        // Powered for 5 h 10 min, then the power is cut.
        for (int step = 1; step <= 31; ++step) {
            at_1970.advance(BackupScheduler::kPoweredTimeStep);
            ASSERT_TRUE(at_1970.await_waits_begun(2 + step, std::chrono::milliseconds(30000)));
        }
        EXPECT_EQ(powered_seconds(), 5 * 3600 + 600);
    }
    // Every power-on starts at 1970 again: the next run is what is left of the interval.
    for (int boot = 0; boot < 3; ++boot) {
        test::ManualClock again(Clock::System{std::chrono::seconds(100)});
        auto next = scheduler(24, 7, &again);
        std::jthread thread([&](std::stop_token stop) { next.run(stop); });
        ASSERT_TRUE(again.await_waiters(1));
        // The first of these boots finds 18600 seconds recorded, so 86400 - 18600 = 67800 seconds
        // remain, or 18 hours 50 minutes. Each boot then adds an hour, so the next one has an hour
        // less to wait.
        const auto left = std::chrono::hours(24) - std::chrono::seconds(*powered_seconds());
        EXPECT_EQ(next.status().next_run_at, format_rfc3339_utc(again.system_now() + left)) << boot;
        again.advance(std::chrono::hours(1));
        ASSERT_TRUE(again.await_waits_begun(2, std::chrono::milliseconds(30000)));
    }
    EXPECT_EQ(test::names_in(backups()).size(), 1u);
    // The 5 hours 10 minutes from before and three boots of one hour each. That is short of 24
    // hours, so there is still a single backup.
    EXPECT_EQ(powered_seconds(), 8 * 3600 + 600);
}

TEST_F(Scheduler, AFailedRunOnAFullCardIsTriedAgainSoonWithTheManualFloor) {
    // Declared before the thread, so it outlives it. The variable is changed either before the
    // thread starts or while the thread sleeps on the clock, never while a run may be reading it.
    test::ScopedEnv env;
    env.set("ZUB_BACKUP_MIN_FREE_MB", std::to_string(std::numeric_limits<std::uint32_t>::max()));
    auto s = scheduler(24);
    std::jthread thread([&](std::stop_token stop) { s.run(stop); });
    ASSERT_TRUE(clock_.await_waiters(1));
    clock_.advance(std::chrono::minutes(1));
    ASSERT_TRUE(clock_.await_waits_begun(2, std::chrono::milliseconds(30000)));
    auto status = s.status();
    EXPECT_FALSE(status.last_run_ok);
    EXPECT_TRUE(status.last_run_error.value_or("").starts_with("Insufficient disk space for backup: need "))
        << status.last_run_error.value_or("");
    EXPECT_EQ(test::names_in(backups()), std::vector<std::string>{});
    // After a failure the next try comes after the retry delay instead of the 24-hour interval.
    EXPECT_EQ(status.next_run_at, format_rfc3339_utc(clock_.system_now() + BackupScheduler::kRetryAfterFailure));

    // Space is back.
    env.set("ZUB_BACKUP_MIN_FREE_MB", "0");
    // The floor is read again for each run, so the scheduler already running picks up the new
    // value without a restart.
    clock_.advance(BackupScheduler::kRetryAfterFailure);
    ASSERT_TRUE(clock_.await_waits_begun(3, std::chrono::milliseconds(30000)));
    status = s.status();
    EXPECT_TRUE(status.last_run_ok) << status.last_run_error.value_or("");
    EXPECT_EQ(test::names_in(backups()).size(), 1u);
    EXPECT_EQ(status.next_run_at, format_rfc3339_utc(clock_.system_now() + std::chrono::hours(24)));
}

TEST_F(Scheduler, AHugeIntervalWaitsACenturyAndReportsTheHoursGiven) {
    // This many hours would overflow a 64-bit count of nanoseconds. The wait is therefore capped
    // while the status still reports the number as given.
    constexpr auto kHours = std::numeric_limits<std::uint64_t>::max();
    auto s = scheduler(kHours);
    EXPECT_EQ(s.status().interval_hours, kHours);
    std::jthread thread([&](std::stop_token stop) { s.run(stop); });
    ASSERT_TRUE(clock_.await_waiters(1));
    clock_.advance(std::chrono::minutes(1));
    ASSERT_TRUE(clock_.await_waits_begun(2, std::chrono::milliseconds(30000)));
    const auto start = clock_.system_now();
    const auto next = parse_rfc3339(s.status().next_run_at.value());
    ASSERT_TRUE(next);
    // The start is cut to whole seconds because only the whole seconds of the parsed time are
    // used. The cap works out as 100 years of 365.25 days: 36525 days of 24 hours are 876600
    // hours.
    const auto ahead =
        std::chrono::sys_seconds(std::chrono::seconds(next->seconds)) - std::chrono::floor<std::chrono::seconds>(start);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::hours>(ahead).count(), 876600);
    // Waiting, not spinning: no further wait begins.
    EXPECT_FALSE(clock_.await_waits_begun(3, std::chrono::milliseconds(100)));
}

TEST(BackupList, OnlyBackupNamesAndAnUnreadableDirectory) {
    test::TempDir dir;
    // A name counts when it has the prefix and ends in .db, even with nothing in between. The last
    // one here fails on its ending.
    for (const char* name : {"zub_backup_1.db", "zub_backup_.db", "manual.db", "zub_backup_1.db.x.tmp"})
        dir.write(name, "x");
    fs::create_directory(dir / "zub_backup_dir.db");  // the entry's kind is not looked at
    auto listed = BackupScheduler::list_backups(dir.path());
    ASSERT_TRUE(listed);
    std::vector<std::string> names;
    for (const auto& file : *listed) names.push_back(file.name);
    // Sorted because the test does not rely on the order in which the files are listed.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"zub_backup_.db", "zub_backup_1.db", "zub_backup_dir.db"}));
    // A directory that cannot be read is an error, so a caller can tell it from one without
    // backups.
    const auto missing = BackupScheduler::list_backups(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("read dir: ")) << missing.error();
}

}  // namespace
}  // namespace brix
