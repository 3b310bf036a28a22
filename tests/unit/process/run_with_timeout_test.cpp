#include "process/run_with_timeout.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace brix::services {
namespace {

using namespace std::chrono_literals;

Command sh(std::string script) { return Command{"sh", {"-c", std::move(script)}, std::nullopt, Command::Stdin::kNull}; }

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
    auto result = run_with_timeout(Command{"printf", {"%s|", "a b", "$(x)", ";"}, std::nullopt, Command::Stdin::kNull}, 10s);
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

}  // namespace
}  // namespace brix::services
