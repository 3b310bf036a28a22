// The database copy going back at a rollback, on a real database file: a trial that migrated and
// wrote, then crashed with its writes in the WAL, is undone when the release rolled back to
// knows an older schema, kept when it knows the trial's, and a power cut at any step leaves one
// of the two databases whole.
#include "ota_apply/database_return.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/json/parse.hpp>

#include "ota_apply/confirm_release.hpp"
#include "ota_apply/release_schema.hpp"
#include "ota_apply/release_tree.hpp"
#include "ota_apply/roll_back.hpp"
#include "ota_apply/start_step.hpp"
#include "services/ota/database_copy.hpp"
#include "services/ota/trial_copy.hpp"
#include "support/fake_helpers.hpp"
#include "support/recording_http_server.hpp"
#include "support/trial_device.hpp"

namespace brix::ota_apply {
namespace {

namespace fs = std::filesystem;
using test::TrialDevice;

// The trial's start kept its copy, then migrated and wrote, and crashed.
struct CrashedTrial {
    CrashedTrial() {
        fakes_.set_stdout("df", "     1B-blocks Avail\n1000000000000 900000000000\n");
        const platform::SystemdNotify off;
        const auto kept = ota::keep_trial_copy({.db_path = device_.db(),
                                                .release_state = device_.state(),
                                                .known_schema = TrialDevice::schema() + 1,
                                                .notify = off,
                                                .clock = system_clock()});
        EXPECT_TRUE(kept && !kept->empty());
        // The live file's mode, which the copy must take.
        ::chmod(device_.db().c_str(), 0640);
        device_.run_trial();
        EXPECT_GT(fs::file_size(device_.db().string() + "-wal"), 0U);
    }

    std::string roll_back(std::function<void(std::string_view)> fault = {}) const {
        return return_database_copy({.db_path = device_.db(),
                                     .trial_release = "2026-02-01",
                                     .target = device_.factory(),
                                     .before_step = std::move(fault)});
    }
    bool database_is_from_before_the_trial() const {
        EXPECT_EQ(device_.quick_check(), "ok");
        return device_.schema_of_database() == TrialDevice::schema() && device_.rows("device_notes") == 5 &&
               device_.rows("trial_items") == -1;
    }
    bool database_is_the_trials() const {
        EXPECT_EQ(device_.quick_check(), "ok");
        return device_.schema_of_database() == TrialDevice::schema() + 1 && device_.rows("device_notes") == 8 &&
               device_.rows("trial_items") == 2;
    }
    bool copy_dropped() const { return !ota::read_database_copy(ota::DatabaseCopyPlace(device_.db())); }
    ApplySetup setup() const {
        ApplySetup setup;
        setup.settings.updates_dir = device_.root_ / "updates";
        setup.state_dir = device_.state();
        setup.db_path = device_.db();
        return setup;
    }
    std::string outcome_reason() const {
        const auto outcome = boost::json::parse(test::read_file(device_.state() / "outcome.json"));
        return std::string(outcome.at("reason").as_string());
    }

    test::FakeHelpers fakes_{"df"};
    TrialDevice device_;
};

TEST(DatabaseReturn, GoesBackWhenTheReleaseKnowsAnOlderSchemaAndSaysWhatWasLost) {
    // The factory release has no schema file: it knows the schema it ran on before the trial.
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded);
        const CrashedTrial trial;
        if (recorded) {
            ASSERT_TRUE(record_release_schema(trial.device_.factory(), TrialDevice::schema()));
        }
        const auto said = trial.roll_back();
        EXPECT_TRUE(said.starts_with("the database went back to its copy of ")) << said;
        EXPECT_TRUE(
            said.ends_with(fmt::format(" at schema {} (the trial had taken it to {}); the 5 rows written "
                                       "during the trial are lost (device_notes 3, trial_items 2)",
                                       TrialDevice::schema(), TrialDevice::schema() + 1)))
            << said;
        for (const char* suffix : {"-wal", "-shm"}) EXPECT_FALSE(fs::exists(trial.device_.db().string() + suffix));
        EXPECT_TRUE(trial.database_is_from_before_the_trial());
        struct stat info {};
        ASSERT_EQ(::stat(trial.device_.db().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640U);
        EXPECT_EQ(info.st_uid, ::getuid());
        EXPECT_TRUE(trial.copy_dropped());
        EXPECT_TRUE(fs::is_empty(ota::DatabaseCopyPlace(trial.device_.db()).dir));
    }
}

TEST(DatabaseReturn, TheDatabaseStaysWhenItsCopyIsNotNeededOrNotTheTrials) {
    struct Case {
        std::string name;
        int target_knows;
        std::string trial;
    };
    const Case cases[] = {
        {"the release knows the trial's schema", TrialDevice::schema() + 1, "2026-02-01"},
        {"the copy was kept for another trial", TrialDevice::schema(), "2026-03-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CrashedTrial trial;
        ASSERT_TRUE(record_release_schema(trial.device_.factory(), c.target_knows));
        EXPECT_EQ(return_database_copy(
                      {.db_path = trial.device_.db(), .trial_release = c.trial, .target = trial.device_.factory()}),
                  "");
        EXPECT_TRUE(trial.database_is_the_trials());
        EXPECT_TRUE(trial.copy_dropped());
    }
}

// A power cut at each step of the return leaves the trial's database or the copy, whole; the
// next rollback finishes what is left.
TEST(DatabaseReturn, APowerCutWhileReturningLeavesOneDatabaseWhole) {
    for (const std::string cut_at : {"counted", "owned", "renamed", "cleaned"}) {
        SCOPED_TRACE(cut_at);
        const CrashedTrial trial;
        EXPECT_THROW(trial.roll_back([&](std::string_view step) {
            if (step == cut_at) throw std::runtime_error("power cut");
        }),
                     std::runtime_error);
        const bool back = cut_at == "renamed" || cut_at == "cleaned";
        EXPECT_TRUE(back ? trial.database_is_from_before_the_trial() : trial.database_is_the_trials());

        const auto again = trial.roll_back();
        EXPECT_EQ(again.empty(), back) << again;
        EXPECT_TRUE(trial.database_is_from_before_the_trial());
        EXPECT_TRUE(trial.copy_dropped());
    }
}

// Through the failure handler: the operator reads what was lost in the rollback's outcome. And a
// confirmation has no more use for the copy.
void expect_said_what_was_lost(const std::string& reason) {
    EXPECT_TRUE(reason.starts_with("exit status 1; the database went back to its copy of ")) << reason;
    EXPECT_TRUE(reason.ends_with("the 5 rows written during the trial are lost (device_notes 3, trial_items 2)"))
        << reason;
}

TEST(DatabaseReturn, TheRollbackSaysWhatWasLostAndAConfirmationDropsTheCopy) {
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails);
        const CrashedTrial trial;
        const auto setup = trial.setup();
        if (!fails) {
            const test::RecordingHttpServer server;
            confirm_running_release(
                setup, {"127.0.0.1", server.port()},
                {.every = std::chrono::milliseconds(20), .readiness = std::chrono::milliseconds(60)});
            EXPECT_TRUE(trial.copy_dropped());
            EXPECT_TRUE(trial.database_is_the_trials());
            continue;
        }
        handle_service_failure(setup, {"exit-code", "exited", "1"}, std::chrono::seconds(0));
        expect_said_what_was_lost(trial.outcome_reason());
        EXPECT_TRUE(trial.database_is_from_before_the_trial());
    }
}

// A rollback stopped once the copy is back (here its switch of release fails, as a power cut
// would stop it) is done by the next start, which still says what the return said: nothing is
// left of the copy to say it from.
TEST(DatabaseReturn, ARollbackStoppedAfterTheReturnIsDoneByTheNextStartWithWhatItSaid) {
    const CrashedTrial trial;
    const auto setup = trial.setup();
    const auto obstacle = trial.device_.state() / ".current.new";
    fs::create_directories(obstacle);
    handle_service_failure(setup, {"exit-code", "exited", "1"}, std::chrono::seconds(0));
    EXPECT_TRUE(trial.database_is_from_before_the_trial());
    EXPECT_TRUE(trial.copy_dropped());

    fs::remove(obstacle);
    before_server_start(setup);
    EXPECT_EQ(*ReleaseTree(setup.state_dir).current(), trial.device_.factory());
    expect_said_what_was_lost(trial.outcome_reason());
    EXPECT_TRUE(trial.database_is_from_before_the_trial());
}

}  // namespace
}  // namespace brix::ota_apply
