/*
 * Covers the JSON record that describes a pipeline process and its recording, and the handling of
 * a process left running. A pid can be reused, so a process is identified by its pid together with
 * its start time. The tests check how the record is saved and loaded, then when a start time can
 * be read, then how both values decide whether a process may be ended.
 */
#include "services/camera/pipeline_record.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "process/child_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

using namespace std::chrono_literals;

// Returns null after recording a failure, so callers must assert on the result before using it.
// ASSERT_TRUE can't be used here, because it needs a function that returns void.
std::unique_ptr<process::ChildProcess> start_shell(const std::string& script) {
    auto child =
        process::ChildProcess::start(services::Command{.program = "sh", .args = {"-c", script}, .env = std::nullopt},
                                     {"test-left", "brix_server::test_child", "left", 8});
    EXPECT_TRUE(child) << child.error().message;
    return child ? std::move(*child) : nullptr;
}

TEST(PipelineRecord, KeepsTheChildAndItsRecordingAndRefusesWhatIsNotARecord) {
    const test::TempDir dir;
    const auto file = pipeline_record_file(Paths(dir.path()));
    EXPECT_EQ(file, dir / "run/zub/camera-pipeline.json");
    // Nothing has been saved yet: a missing file gives an empty result.
    EXPECT_FALSE(load_pipeline_record(file));

    save_pipeline_record(file, {.pid = 4242,
                                .start_time = 987654321,
                                .recording_path = "/r/a.mkv",
                                .recording_started_at = 1748786607,
                                .stop_reason = std::nullopt});
    // Keys are written in alphabetical order without spaces, and an absent stop reason is written
    // as null.
    EXPECT_EQ(test::read_file(file),
              R"({"pid":4242,"recording_path":"/r/a.mkv","recording_started_at":1748786607,"start_time":987654321,)"
              R"("stop_reason":null})");
    const auto loaded = load_pipeline_record(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->pid, 4242);
    EXPECT_EQ(loaded->start_time, 987654321U);
    EXPECT_EQ(loaded->recording_path, "/r/a.mkv");
    EXPECT_EQ(loaded->recording_started_at, 1748786607);

    // Saving again replaces the earlier record, and a pipeline without a recording loads with no
    // path.
    save_pipeline_record(file, {.pid = 7,
                                .start_time = 1,
                                .recording_path = std::nullopt,
                                .recording_started_at = 0,
                                .stop_reason = std::nullopt});
    EXPECT_EQ(load_pipeline_record(file)->recording_path, std::nullopt);
    // A recording that ended with its sidecar left to finish has no process.
    save_pipeline_record(file, {.pid = 0,
                                .start_time = 0,
                                .recording_path = "/r/b.mkv",
                                .recording_started_at = 5,
                                .stop_reason = "disk_write_failed"});
    // Pid 0 is accepted in this record, which has a recording path and a stop reason; the pid 0
    // text below has neither and is refused.
    EXPECT_EQ(load_pipeline_record(file)->stop_reason, "disk_write_failed");
    remove_pipeline_record(file);
    EXPECT_FALSE(std::filesystem::exists(file));

    // Refused are empty or cut-off text, JSON that isn't an object, a negative pid, values of the
    // wrong type and a missing key.
    for (const char* text :
         {"", "[]", "{", R"({"pid":0,"start_time":1,"recording_path":null,"recording_started_at":0})",
          R"({"pid":-3,"start_time":1,"recording_path":null,"recording_started_at":0})",
          R"({"pid":5,"start_time":"x","recording_path":null,"recording_started_at":0})",
          R"({"pid":5,"start_time":1,"recording_path":3,"recording_started_at":0})",
          R"({"pid":5,"start_time":1,"recording_path":null})"}) {
        dir.write("run/zub/camera-pipeline.json", text);
        EXPECT_FALSE(load_pipeline_record(file)) << text;
    }
}

TEST(PipelineRecord, AStartTimeBelongsToARunningProcessOnly) {
    // With exec, sleep takes over the shell's pid, so the pid being checked is that of the
    // sleeping process itself.
    auto child = start_shell("exec sleep 3600");
    ASSERT_TRUE(child);
    const auto started = live_start_time(child->pid());
    ASSERT_TRUE(started);
    // Repeated reads must agree, since a saved start time is later compared with a fresh one.
    EXPECT_EQ(live_start_time(child->pid()), started);
    EXPECT_NE(live_start_time(::getpid()), std::nullopt);

    // A zombie has ended: its start time is no longer a running pipeline's.
    const pid_t zombie = ::fork();
    // _exit ends the forked copy at once, without running the exit handlers it inherited from the
    // test program.
    if (zombie == 0) ::_exit(0);
    // Polls because the child may not have exited yet. Until waitpid below reaps it, its pid still
    // exists, so this checks the zombie state and not a missing process.
    ASSERT_TRUE(test::eventually([&] { return !live_start_time(zombie); }, 10s));
    ::waitpid(zombie, nullptr, 0);
    EXPECT_FALSE(live_start_time(zombie));
}

TEST(PipelineRecord, ALeftProcessIsInterruptedThenKilledAndOnlyWhenItIsTheSameOne) {
    struct Case {
        const char* script;
        std::optional<int> ended_by;  // the signal, nothing for an exit status
    };
    // The first script handles INT and exits with status 3, so no signal ended it; its short
    // sleeps matter because a shell runs a trap only after the current command returns. The second
    // ignores INT, which sleep inherits through exec, so only SIGKILL ends it.
    const Case cases[] = {
        {"trap 'exit 3' INT; echo ready >&2; while :; do sleep 0.05; done", std::nullopt},
        {"trap '' INT; echo ready >&2; exec sleep 3600", SIGKILL},
    };
    for (const auto& c : cases) {
        auto child = start_shell(c.script);
        ASSERT_TRUE(child);
        // "ready" is printed after the trap is set; an INT sent sooner would end the shell by its
        // default action.
        ASSERT_TRUE(test::eventually([&] { return !child->recent_lines().empty(); }, 10s));
        const auto started = live_start_time(child->pid());
        ASSERT_TRUE(started);
        // Another start time is another process that took the pid: left alone.
        EXPECT_FALSE(end_left_process(child->pid(), *started + 1, 1s));
        EXPECT_TRUE(child->alive());
        EXPECT_TRUE(end_left_process(child->pid(), *started, 1s)) << c.script;
        ASSERT_TRUE(test::eventually([&] { return !child->alive(); }, 10s));
        EXPECT_EQ(child->exit_status()->signal, c.ended_by) << c.script;
        // The process has ended, so even the right pid and start time no longer match a running
        // one.
        EXPECT_FALSE(end_left_process(child->pid(), *started, 1s));
    }
}

}  // namespace
}  // namespace brix::camera
