// The copy of the database a release on trial keeps before it migrates it, on a real database
// file and release tree: when it is taken, kept and dropped, power cuts while it is taken, the
// room it needs and what the service manager is told meanwhile.
#include "services/ota/trial_copy.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <SQLiteCpp/Database.h>

#include "device/space_floors.hpp"
#include "services/ota/database_copy.hpp"
#include "support/fake_helpers.hpp"
#include "support/notify_listener.hpp"
#include "support/trial_device.hpp"

namespace brix::ota {
namespace {

namespace fs = std::filesystem;

// Opened as immutable, the copy is read without locks and without journal files beside it, so the
// check leaves the directory as it found it. SQLite also ignores a write-ahead log in this mode,
// so the rows must be in the copied file itself. OPEN_URI is needed for the query part of the name
// to be understood.
std::int64_t copy_rows(const DatabaseCopyPlace& place) {
    SQLite::Database copy("file:" + place.copy.string() + "?immutable=1", SQLite::OPEN_READONLY | SQLite::OPEN_URI);
    EXPECT_EQ(copy.execAndGet("PRAGMA quick_check").getString(), "ok");
    return copy.execAndGet("SELECT count(*) FROM device_notes").getInt64();
}

// Runs keep_trial_copy on a device whose database has five rows in device_notes and whose release
// 2026-02-01 is on trial. The df command is faked, so the test and not the host decides how much
// space is free.
class TrialCopy : public ::testing::Test {
protected:
    // Gives 900 GB available, enough that space plays no part unless a test sets another output.
    TrialCopy() { fakes_.set_stdout("df", "     1B-blocks Avail\n1000000000000 900000000000\n"); }

    // This build is one migration ahead of the database unless told otherwise.
    std::expected<std::string, std::string> start(int known = test::TrialDevice::schema() + 1,
                                                  std::function<void(std::string_view)> fault = {}) const {
        // A success carries the line to report, and an empty string when there was nothing to do;
        // a failure carries the reason. The fault function is called with the name of a step
        // before it goes on, and an empty one, the default, leaves the run undisturbed.
        return keep_trial_copy({.db_path = device_.db(),
                                .release_state = device_.state(),
                                .known_schema = known,
                                .notify = notify_,
                                .clock = system_clock(),
                                .before_step = std::move(fault)});
    }
    DatabaseCopyPlace place() const { return DatabaseCopyPlace(device_.db()); }
    // Makes "confirmed" point at the release that was on trial, which ends the trial. The old
    // entry has to go first, since create_symlink fails when the name exists.
    void end_trial() const {
        fs::remove(device_.state() / "confirmed");
        fs::create_symlink("releases/2026-02-01", device_.state() / "confirmed");
    }

    test::FakeHelpers fakes_{"df"};
    test::TrialDevice device_;
    platform::SystemdNotify notify_;
};

TEST_F(TrialCopy, TakenOnceBeforeTheTrialsFirstMigration) {
    const auto kept = start();
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(kept->starts_with("ota: kept a copy of the database at schema " +
                                  std::to_string(test::TrialDevice::schema()) + " before the trial of 2026-02-01"))
        << *kept;
    // The record names the release and the schema the copy was taken at, which is the schema from
    // before the migration and not the later one this build knows.
    const auto copy = read_database_copy(place());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->release, "2026-02-01");
    EXPECT_EQ(copy->schema, test::TrialDevice::schema());
    EXPECT_FALSE(copy->taken_at.empty());
    EXPECT_EQ(copy_rows(place()), 5);
    struct stat info {};
    ASSERT_EQ(::stat(place().copy.c_str(), &info), 0);
    // The copy holds everything the database does, so file and directory are open to their owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(fs::status(place().dir).permissions(), fs::perms::owner_all);

    // A restart in the trial, after it wrote: the copy from before stays as it was.
    device_.exec("INSERT INTO device_notes (note) VALUES ('trial')");
    // The database now has six rows and the copy must stay at five. Taking it again would put the
    // trial's own writes into the state kept from before it. The empty string says that nothing
    // was done.
    ASSERT_EQ(start(), "");
    EXPECT_EQ(copy_rows(place()), 5);
}

// Both conditions are needed, a trial and a migration ahead. Each case drops one of them and
// expects an empty message and no copy directory at all.
TEST_F(TrialCopy, OnlyATrialThatMigratesTakesOne) {
    struct Case {
        std::string name;
        bool on_trial;
        int known;
    };
    const Case cases[] = {
        {"a trial whose release knows no later schema", true, test::TrialDevice::schema()},
        {"a confirmed release that migrates (a package upgrade)", false, test::TrialDevice::schema() + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TrialDevice device;
        const auto kept = keep_trial_copy({.db_path = device.db(),
                                           .release_state = c.on_trial ? device.state() : device.root_ / "none",
                                           .known_schema = c.known,
                                           .notify = notify_,
                                           .clock = system_clock()});
        ASSERT_EQ(kept, "");
        EXPECT_FALSE(fs::exists(DatabaseCopyPlace(device.db()).dir));
    }
}

TEST_F(TrialCopy, ACopyOfAnotherTrialIsReplacedAndOneLeftAfterATrialIsDropped) {
    ASSERT_TRUE(start());
    // Rewrites the record alone, so the file on disk now passes for the copy of another release's
    // trial.
    ASSERT_TRUE(write_database_copy_record(place(), {.release = "2025-12-01", .schema = 3, .taken_at = "then"}));
    // The sixth row tells a fresh copy from the old file: had the next start merely corrected the
    // record, the count would still be five.
    device_.exec("INSERT INTO device_notes (note) VALUES ('since')");
    ASSERT_TRUE(start());
    EXPECT_EQ(read_database_copy(place())->release, "2026-02-01");
    EXPECT_EQ(copy_rows(place()), 6);

    end_trial();
    // With the trial over, the copy and its record go but the directory stays, empty. The message
    // comes once; the start after that finds nothing to drop and returns an empty string.
    EXPECT_EQ(start(), "ota: dropped the database copy of an ended trial");
    EXPECT_FALSE(read_database_copy(place()));
    EXPECT_TRUE(fs::is_empty(place().dir));
    EXPECT_EQ(start(), "");
}

// A power cut at any step leaves the database as it was, and either no copy or a whole one; the
// next start takes the copy up.
TEST_F(TrialCopy, APowerCutWhileCopyingLeavesTheDatabaseWhole) {
    // The steps are listed in the order they are reached. The record is written last, and a copy
    // counts from then on: cut at "copied", the data is there but read_database_copy still finds
    // nothing.
    for (const std::string cut_at : {"cleared", "copying", "copied", "recorded"}) {
        SCOPED_TRACE(cut_at);
        // A new device for each cut keeps the leftovers of one round from helping the next.
        const test::TrialDevice device;
        // Large enough to be copied in more than one step.
        device.exec(
            "CREATE TABLE padding (bytes BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
            "FROM n WHERE i < 3000) INSERT INTO padding SELECT randomblob(1024) FROM n;");
        const DatabaseCopyPlace at(device.db());
        // The exception leaves keep_trial_copy at the named step, so nothing after it runs. Unlike
        // a real power cut it still runs destructors on the way out.
        const auto cut = [&](std::string_view step) {
            if (step == cut_at) throw std::runtime_error("power cut");
        };
        EXPECT_THROW((void)keep_trial_copy({.db_path = device.db(),
                                            .release_state = device.state(),
                                            .known_schema = test::TrialDevice::schema() + 1,
                                            .notify = notify_,
                                            .clock = system_clock(),
                                            .before_step = cut}),
                     std::runtime_error);
        // The database must be whole, with its five rows and its old schema, wherever the cut
        // fell.
        EXPECT_EQ(device.quick_check(), "ok");
        EXPECT_EQ(device.rows("device_notes"), 5);
        EXPECT_EQ(device.schema_of_database(), test::TrialDevice::schema());
        if (cut_at == "recorded") {
            EXPECT_EQ(copy_rows(at), 5);
        } else {
            EXPECT_FALSE(read_database_copy(at));
        }

        // The same call without a fault has to cope with whatever the cut left behind, a partial
        // file as well as a finished copy.
        ASSERT_TRUE(keep_trial_copy({.db_path = device.db(),
                                     .release_state = device.state(),
                                     .known_schema = test::TrialDevice::schema() + 1,
                                     .notify = notify_,
                                     .clock = system_clock()}));
        ASSERT_TRUE(read_database_copy(at));
        EXPECT_EQ(copy_rows(at), 5);
    }
}

// The copy needs its own size plus a reserve that stays free, and exactly that sum is enough. With
// a database of 4000 bytes and a reserve of 1000, 4999 free bytes are refused and 5000 accepted.
TEST_F(TrialCopy, NoRoomForTheCopyStartsNoTrial) {
    struct Case {
        std::string df;
        bool room;
    };
    const auto size = fs::file_size(device_.db());
    const auto reserve = device::space_floor(device::SpaceWriter::kTrialDatabaseCopy);
    const Case cases[] = {
        {"1B-blocks Avail\n1000 " + std::to_string(size + reserve - 1) + "\n", false},
        {"1B-blocks Avail\n1000 " + std::to_string(size + reserve) + "\n", true},
        {"", true},  // the free space is not known: the copy is tried
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.df);
        fakes_.set_stdout("df", c.df);
        const auto room = room_for_copy(device_.db());
        EXPECT_EQ(room.has_value(), c.room);
    }
    // Back to the case that is one byte short, now through the whole start: it fails with the
    // numbers spelled out, before the copy directory is made and without touching the database.
    fakes_.set_stdout("df", cases[0].df);
    const auto kept = start();
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), fmt::format("no room for a copy of the database: it needs {} bytes beside the {} the "
                                        "server keeps free, and {} are free",
                                        size, reserve, size + reserve - 1));
    EXPECT_FALSE(fs::exists(place().dir));
    EXPECT_EQ(device_.rows("device_notes"), 5);
}

// The value is in microseconds, so the start asks systemd for 60 more seconds. Without that, a
// long copy could run into the start timeout and the service would be stopped halfway.
TEST_F(TrialCopy, TheServiceManagerHearsTheStartIsBusy) {
    const test::TempDir dir;
    // The listener has to be there before notify is opened on its name.
    const test::NotifyListener listener(dir / "notify");
    auto notify = platform::SystemdNotify::open(listener.name(), std::nullopt);
    ASSERT_TRUE(notify) << notify.error();
    ASSERT_TRUE(keep_trial_copy({.db_path = device_.db(),
                                 .release_state = device_.state(),
                                 .known_schema = test::TrialDevice::schema() + 1,
                                 .notify = *notify,
                                 .clock = system_clock()}));
    EXPECT_EQ(listener.receive(), "EXTEND_TIMEOUT_USEC=60000000");
}

}  // namespace
}  // namespace brix::ota
