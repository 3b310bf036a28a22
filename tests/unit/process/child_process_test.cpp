#include "process/child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

#include "process/landlock.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/process_stamp.hpp"
#include "support/temp_dir.hpp"

namespace brix::process {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "brix_server::test_child";

std::unique_ptr<ChildProcess> start_shell(const std::string& script, std::size_t ring_lines = 64) {
    services::Command command;
    command.program = "sh";
    command.args = {"-c", script};
    auto child = ChildProcess::start(std::move(command), {"test-child", std::string(kLogTarget), "helper", ring_lines});
    EXPECT_TRUE(child) << child.error().message;
    return child ? std::move(*child) : nullptr;
}

bool has_line(const ChildProcess& child, std::string_view line) {
    return std::ranges::count(child.recent_lines(), line) > 0;
}

// The child is gone from the process table: nothing is left to wait for.
bool reaped(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ChildProcess, TerminateGivesTheGraceThenKills) {
    struct Case {
        const char* script;
        std::chrono::nanoseconds grace;
        services::ExitStatus status;
        const char* last_line;
    };
    const Case cases[] = {
        // Ends on the interrupt, saying so.
        {"trap 'echo stopping >&2; exit 3' INT; echo ready >&2; while :; do sleep 0.05; done",
         30s,
         {.code = 3, .signal = std::nullopt},
         "stopping"},
        // Ignores the interrupt (and keeps ignoring it in the program it becomes).
        {"trap '' INT; echo ready >&2; exec sleep 3600", 200ms, {.code = std::nullopt, .signal = SIGKILL}, "ready"},
    };
    for (const auto& c : cases) {
        auto child = start_shell(c.script);
        ASSERT_TRUE(child);
        ASSERT_TRUE(test::eventually([&] { return has_line(*child, "ready"); })) << c.script;
        EXPECT_TRUE(child->alive());
        const auto status = child->terminate(c.grace);
        EXPECT_EQ(status.code, c.status.code) << c.script;
        EXPECT_EQ(status.signal, c.status.signal) << c.script;
        EXPECT_FALSE(child->alive());
        EXPECT_TRUE(reaped(child->pid()));
        EXPECT_TRUE(test::eventually(
            [&] { return !child->recent_lines().empty() && child->recent_lines().back() == c.last_line; }));
    }
}

// The shell's background child ignores the interrupt (as a non-interactive shell's jobs do), so
// only the kill of the whole group after the grace ends it.
TEST(ChildProcess, TerminateEndsWhatTheChildStarted) {
    auto child = start_shell("sleep 3600 & echo $! >&2; echo ready >&2; wait");
    ASSERT_TRUE(child);
    ASSERT_TRUE(test::eventually([&] { return has_line(*child, "ready"); }));
    const auto lines = child->recent_lines();
    const auto grandchild = test::running_process(std::stoi(lines.front()));
    ASSERT_TRUE(grandchild);
    child->terminate(200ms);
    EXPECT_TRUE(test::eventually([&] { return !test::still_running(*grandchild); }));
}

TEST(ChildProcess, EndlessOutputStaysInItsRingAndReachesTheLog) {
    test::LogCapture log(kLogTarget);
    auto child = start_shell("echo ready >&2; exec yes 'frame dropped' >&2", 8);
    ASSERT_TRUE(child);
    ASSERT_TRUE(test::eventually([&] {
        const auto lines = child->recent_lines();
        return lines.size() == 8 && std::ranges::count(lines, "frame dropped") == 8;
    }));
    EXPECT_TRUE(log.wait_for([](const std::string& line) { return line == "info helper: frame dropped"; }));
    EXPECT_EQ(child->terminate(30s).signal, SIGINT);
    EXPECT_TRUE(reaped(child->pid()));
    EXPECT_LE(child->recent_lines().size(), 8u);
}

TEST(ChildProcess, ExitOnItsOwnIsSeenAndItsLinesAreCleanAndBounded) {
    auto child = start_shell(
        "printf 'bad\\001line\\r\\n' >&2; head -c 5000 /dev/zero | tr '\\0' x >&2; printf '\\nno newline' >&2; exit 7");
    ASSERT_TRUE(child);
    ASSERT_TRUE(test::eventually([&] { return !child->alive(); }));
    EXPECT_TRUE(reaped(child->pid()));
    EXPECT_EQ(child->exit_status()->code, 7);
    ASSERT_TRUE(test::eventually([&] { return has_line(*child, "no newline"); }));
    EXPECT_EQ(child->recent_lines(),
              (std::vector<std::string>{"bad?line", std::string(ChildProcess::kMaxLineBytes, 'x'), "no newline"}));
    // Terminating a child that has ended only reports how it ended.
    EXPECT_EQ(child->terminate(0s).code, 7);
}

TEST(ChildProcess, GStreamerFailureLinesReachTheLogAtWarn) {
    test::LogCapture log(kLogTarget);
    auto child = start_shell(
        "echo 'ERROR: from element /GstPipeline:pipeline0/GstHlsSink2:hls: Could not open file' >&2; "
        "echo 'WARNING: erroneous pipeline: no element \"foo\"' >&2; "
        "echo 'Setting pipeline to PLAYING ...' >&2; echo ' ERROR indented is no level' >&2; exit 1");
    ASSERT_TRUE(child);
    ASSERT_TRUE(log.wait_for([](const std::string& line) { return line.ends_with("indented is no level"); }));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "warning helper: ERROR: from element /GstPipeline:pipeline0/GstHlsSink2:hls: Could not open file",
                  "warning helper: WARNING: erroneous pipeline: no element \"foo\"",
                  "info helper: Setting pipeline to PLAYING ...",
                  "info helper:  ERROR indented is no level",
              }));
}

TEST(ChildProcess, ItsLinesAreRedactedBeforeTheLogAndTheRing) {
    test::LogCapture log(kLogTarget);
    services::Command command;
    command.program = "sh";
    command.args = {"-c", "echo 'ERROR: cannot reach rtsp://admin:hunter2@cam/live' >&2; exit 1"};
    auto child = ChildProcess::start(std::move(command), {.thread_name = "test-child",
                                                          .log_target = std::string(kLogTarget),
                                                          .log_prefix = "helper",
                                                          .redact_line = [](std::string_view line) {
                                                              std::string out(line);
                                                              out.replace(out.find("hunter2"), 7, "***");
                                                              return out;
                                                          }});
    ASSERT_TRUE(child) << child.error().message;
    ASSERT_TRUE((*child)->wait_ended(30s));
    EXPECT_EQ((*child)->recent_lines(), std::vector<std::string>{"ERROR: cannot reach rtsp://admin:***@cam/live"});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning helper: ERROR: cannot reach rtsp://admin:***@cam/live"});
}

TEST(ChildProcess, DestroyingARunningChildKillsAndReapsIt) {
    auto child = start_shell("trap '' INT; echo ready >&2; exec sleep 3600");
    ASSERT_TRUE(child);
    ASSERT_TRUE(test::eventually([&] { return has_line(*child, "ready"); }));
    const pid_t pid = child->pid();
    child.reset();
    EXPECT_TRUE(reaped(pid));
}

TEST(ChildProcess, MissingProgramIsTheSystemsError) {
    for (const bool confined : {false, true}) {
        services::Command command;
        command.program = "brix-no-such-helper";
        ChildOptions options{"test-child", "", "", 64};
        if (confined) options.writable_dirs = std::vector<std::filesystem::path>{};
        auto child = ChildProcess::start(std::move(command), std::move(options));
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().code, std::errc::no_such_file_or_directory);
    }
}

// A confined child writes beneath its directories, /dev and its own TMPDIR, and nowhere else;
// its standard error still reaches the log and its TMPDIR goes with it.
TEST(ChildProcess, AConfinedChildWritesOnlyWhereItMay) {
    auto ruleset = landlock_write_ruleset({});
    ASSERT_TRUE(ruleset) << ruleset.error();
    if (!*ruleset) GTEST_SKIP() << "Landlock is not available on this kernel";
    const test::TempDir allowed;
    const test::TempDir elsewhere;
    services::Command command;
    command.program = "sh";
    command.args = {"-c",
                    "echo \"tmp $TMPDIR\" >&2;"
                    "for f in \"$1/in\" /dev/null \"$TMPDIR/t\" \"$2/out\" \"$1/../escape\"; do"
                    "  if echo x > \"$f\"; then echo \"wrote $f\" >&2; else echo \"refused $f\" >&2; fi;"
                    "done; rm \"$1/in\" && echo removed >&2; mkdir \"$2/d\" || echo \"no mkdir\" >&2; echo done >&2",
                    "sh", allowed.path().string(), elsewhere.path().string()};
    ChildOptions options{"test-child", std::string(kLogTarget), "helper", 64};
    options.writable_dirs = std::vector<std::filesystem::path>{allowed.path()};
    auto child = ChildProcess::start(std::move(command), std::move(options));
    ASSERT_TRUE(child) << child.error().message;
    ASSERT_TRUE((*child)->wait_ended(10s));
    const auto lines = (*child)->recent_lines();
    const auto said = [&](const std::string& line) { return std::ranges::count(lines, line) == 1; };
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(lines.front().starts_with("tmp /")) << lines.front();
    const std::filesystem::path tmp = lines.front().substr(4);
    const auto a = allowed.path().string();
    const auto e = elsewhere.path().string();
    EXPECT_TRUE(said("wrote " + a + "/in"));
    EXPECT_TRUE(said("wrote /dev/null"));
    EXPECT_TRUE(said("wrote " + tmp.string() + "/t"));
    EXPECT_TRUE(said("refused " + e + "/out"));
    EXPECT_TRUE(said("refused " + a + "/../escape"));
    EXPECT_TRUE(said("removed"));
    EXPECT_TRUE(said("no mkdir"));
    EXPECT_TRUE(said("done"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "out"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "d"));
    EXPECT_TRUE(std::filesystem::exists(tmp));
    child->reset();
    EXPECT_FALSE(std::filesystem::exists(tmp));
}

}  // namespace
}  // namespace brix::process
