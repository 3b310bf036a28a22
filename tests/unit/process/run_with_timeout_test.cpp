#include "process/run_with_timeout.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/fake_helpers.hpp"
#include "support/process_stamp.hpp"
#include "support/temp_dir.hpp"

namespace brix::services {
namespace {

using namespace std::chrono_literals;

Command sh(std::string script) {
    return Command{"sh", {"-c", std::move(script)}, std::nullopt, Command::Stdin::kNull};
}

TEST(RunWithTimeout, CapturesStatusAndBothStreams) {
    auto result = run_with_timeout(sh("echo out; echo err >&2; exit 3"), 10s);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status.code, 3);
    EXPECT_FALSE(result->status.success());
    EXPECT_EQ(result->stdout_bytes, "out\n");
    EXPECT_EQ(result->stderr_bytes, "err\n");
}

TEST(RunWithTimeout, ReportsSignalDeath) {
    auto result = run_with_timeout(sh("kill -9 $$"), 10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status.signal, 9);
    EXPECT_EQ(result->status.code_or_minus_one(), -1);
}

TEST(RunWithTimeout, KillsAtTheLimit) {
    const auto start = std::chrono::steady_clock::now();
    auto result = run_with_timeout(sh("sleep 30"), 1s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, std::errc::timed_out);
    EXPECT_EQ(result.error().message, "subprocess timeout");
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 5s);  // far below the child's own 30 s: it was killed, not waited for
}

// The processes whose pids the file lists, once it is there and all of them run.
std::vector<test::ProcessStamp> running_from(const std::filesystem::path& pid_file) {
    std::ifstream in(pid_file);
    std::vector<test::ProcessStamp> found;
    for (pid_t pid = 0; in >> pid;) {
        const auto stamp = test::running_process(pid);
        if (!stamp) return {};
        found.push_back(*stamp);
    }
    return found;
}

bool none_left(const std::vector<test::ProcessStamp>& started) {
    return std::ranges::none_of(started, test::still_running);
}

// sudo forks the helper and waits, relaying SIGTERM; the helper has a child of its own. Nothing
// of them outlives the limit, whether SIGTERM ends them or only SIGKILL does.
TEST(RunWithTimeout, AtTheLimitNothingTheChildStartedIsLeft) {
    struct Case {
        const char* name;
        bool through_sudo;
        bool deaf_to_term;
    };
    const Case cases[] = {
        {"through sudo, ending on SIGTERM", true, false},
        {"through sudo, deaf to SIGTERM", true, true},
        {"run directly, deaf to SIGTERM", false, true},
    };
    for (const auto& c : cases) {
        test::FakeHelpers fakes{"sudo", "zub-hang"};
        fakes.dispatch_sudo();
        fakes.use_script("zub-hang", "hanging-helper");
        const auto state = fakes.bin_dir().parent_path() / "state";
        if (c.deaf_to_term) std::ofstream(state / "zub-hang.ignore-term");
        const auto helper = (fakes.bin_dir() / "zub-hang").string();
        const auto command = c.through_sudo ? Command{"sudo", {"-n", helper}, std::nullopt, Command::Stdin::kNull}
                                            : Command{helper, {}, std::nullopt, Command::Stdin::kNull};
        auto run = std::async(std::launch::async, [&] { return run_with_timeout(command, 2s); });
        std::vector<test::ProcessStamp> started;
        EXPECT_TRUE(test::eventually([&] {
            started = running_from(state / "zub-hang.pids");
            return started.size() == 2;
        })) << c.name;
        const auto result = run.get();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().code, std::errc::timed_out) << c.name;
        EXPECT_EQ(result.error().message, "subprocess timeout") << c.name;
        EXPECT_TRUE(test::eventually([&] { return none_left(started); })) << c.name;
    }
}

// A child that exits while its own child keeps the output pipe open: past the limit that
// grandchild is killed, and the run still gives the child's status and output.
TEST(RunWithTimeout, AGrandchildHoldingTheOutputIsKilledAtTheLimit) {
    test::TempDir dir;
    const auto pid_file = dir.path() / "pids";
    auto run = std::async(std::launch::async, [&] {
        return run_with_timeout(sh("sleep 1000 & echo $! > '" + pid_file.string() + "'; echo started; exit 4"), 2s);
    });
    std::vector<test::ProcessStamp> started;
    EXPECT_TRUE(test::eventually([&] {
        started = running_from(pid_file);
        return started.size() == 1;
    }));
    const auto result = run.get();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status.code, 4);
    EXPECT_EQ(result->stdout_bytes, "started\n");
    EXPECT_TRUE(test::eventually([&] { return none_left(started); }));
}

TEST(RunWithTimeout, ZeroLimitKillsARunningChildAtTheFirstCheck) {
    auto result = run_with_timeout(sh("sleep 30"), 0s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "subprocess timeout");
}

TEST(RunWithTimeout, MissingProgramFailsToStart) {
    auto result = run_with_timeout(Command{"/nonexistent/helper", {}, std::nullopt, Command::Stdin::kNull}, 10s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, std::errc::no_such_file_or_directory);
}

// A helper that prints more than a pipe holds must not block and be taken for a hung one.
TEST(RunWithTimeout, OutputLargerThanAPipeIsCollected) {
    auto result = run_with_timeout(sh("head -c 1048576 /dev/zero; head -c 200000 /dev/zero >&2"), 10s);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status.code, 0);
    EXPECT_EQ(result->stdout_bytes.size(), 1048576u);
    EXPECT_EQ(result->stderr_bytes.size(), 200000u);
}

TEST(RunWithTimeout, PassesArgumentsWithoutAShell) {
    auto result =
        run_with_timeout(Command{"printf", {"%s|", "a b", "$(x)", ";"}, std::nullopt, Command::Stdin::kNull}, 10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stdout_bytes, "a b|$(x)|;|");
}

TEST(RunWithTimeout, GivesTheCallerTheChildsStandardInput) {
    auto child = spawn(Command{"cat", {}, std::nullopt, Command::Stdin::kPipe});
    ASSERT_TRUE(child);
    ASSERT_EQ(::write(child->stdin_fd(), "hello", 5), 5);
    child->close_stdin();
    auto result = wait_with_timeout(std::move(*child), 10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stdout_bytes, "hello");
}

TEST(RunWithTimeout, UsesTheGivenEnvironment) {
    auto result = run_with_timeout(
        Command{"/bin/sh", {"-c", "printf %s \"$ONLY\""}, std::vector<std::string>{"ONLY=this"}, Command::Stdin::kNull},
        10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stdout_bytes, "this");
}

// The server ignores SIGPIPE; a helper that writes into a closed pipe must still end as usual.
TEST(RunWithTimeout, AChildGetsSigpipeBackWhenTheServerIgnoresIt) {
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    auto result = run_with_timeout(Command{"cat", {"/proc/self/status"}, std::nullopt, Command::Stdin::kNull}, 10s);
    std::signal(SIGPIPE, previous);
    ASSERT_TRUE(result) << result.error().message;
    const auto field = result->stdout_bytes.find("SigIgn:");
    ASSERT_NE(field, std::string::npos);
    const auto ignored = std::stoull(result->stdout_bytes.substr(field + 7), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
}

// Input and output both larger than a pipe holds: the writing must not wait for a child that is
// itself waiting for its output to be read.
// The scheduling policy (field 41 of /proc/<pid>/stat) of a child, read by the child itself.
std::optional<int> child_policy(Command command) {
    auto result = run_with_timeout(command, 10s);
    if (!result || !result->status.success()) return std::nullopt;
    const auto& stat = result->stdout_bytes;
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 41 && fields >> field; ++i) {
        if (i == 41) return std::stoi(field);
    }
    return std::nullopt;
}

TEST(RunWithTimeout, AnIdlePriorityChildRunsUnderSchedIdleOnEitherWayOfStarting) {
    struct Case {
        const char* name;
        std::optional<int> parent_death_signal;  // set: forked rather than posix_spawn
        bool idle_priority;
        int policy;
    };
    for (const auto& c : std::vector<Case>{{"spawned", std::nullopt, true, SCHED_IDLE},
                                           {"forked", SIGKILL, true, SCHED_IDLE},
                                           {"spawned, plain", std::nullopt, false, SCHED_OTHER},
                                           {"forked, plain", SIGKILL, false, SCHED_OTHER}}) {
        Command command{"cat", {"/proc/self/stat"}, std::nullopt, Command::Stdin::kNull};
        command.parent_death_signal = c.parent_death_signal;
        command.idle_priority = c.idle_priority;
        EXPECT_EQ(child_policy(command), c.policy) << c.name;
    }
}

TEST(RunWithInput, FeedsTheInputWhileReadingBothOutputs) {
    std::string input(3 << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 23);
    auto result = run_with_input(sh("tee /dev/stderr"), input, 20s);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status.code, 0);
    EXPECT_EQ(result->stdout_bytes, input);
    EXPECT_EQ(result->stderr_bytes, input);
}

TEST(RunWithInput, ClosesTheInputSoTheChildSeesItsEnd) {
    for (const std::string input : {"", "key line\n"}) {
        auto result = run_with_input(Command{"wc", {"-c"}, std::nullopt, Command::Stdin::kNull}, input, 10s);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(std::stoul(result->stdout_bytes), input.size());
    }
}

// The test process keeps SIGPIPE's default action, so a write that raised it would end the test
// binary here.
TEST(RunWithInput, AChildThatExitsWithoutReadingGivesItsExitStatus) {
    auto result = run_with_input(sh("echo refused >&2; exit 2"), std::string(4 << 20, 'k'), 10s);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status.code, 2);
    EXPECT_EQ(result->stderr_bytes, "refused\n");
}

TEST(RunWithInput, KillsAtTheLimitAChildThatNeverReads) {
    auto result = run_with_input(sh("sleep 30"), std::string(1 << 20, 'k'), 1s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, std::errc::timed_out);
}

}  // namespace
}  // namespace brix::services
