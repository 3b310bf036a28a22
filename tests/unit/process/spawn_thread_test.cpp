#include "process/spawn_thread.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <csignal>

#include <thread>

#include "process/run_with_timeout.hpp"
#include "support/eventually.hpp"

namespace brix::process {
namespace {

using namespace std::chrono_literals;

services::Command sleeper(std::optional<int> death_signal) {
    return services::Command{.program = "sleep",
                             .args = {"3600"},
                             .env = std::nullopt,
                             .stdin_mode = services::Command::Stdin::kNull,
                             .stdout_mode = services::Command::Stdout::kNull,
                             .parent_death_signal = death_signal};
}

ChildOptions options() {
    return {"test-sleeper", "brix_server::test_child", "sleeper", 8};
}

// The kernel sends the signal when the thread that forked ends, not the process: a child started
// from a short-lived thread dies with it, one started from the spawner lives until the spawner ends.
TEST(SpawnThread, AParentDeathSignalFollowsTheThreadThatStartedTheChild) {
    std::unique_ptr<ChildProcess> from_short_thread;
    std::thread([&] { from_short_thread = ChildProcess::start(sleeper(SIGKILL), options()).value(); }).join();
    ASSERT_TRUE(from_short_thread);
    EXPECT_TRUE(test::eventually([&] { return !from_short_thread->alive(); }, 10s));
    EXPECT_EQ(from_short_thread->exit_status()->signal, SIGKILL);

    auto spawner = std::make_unique<SpawnThread>("test-spawn");
    std::unique_ptr<ChildProcess> kept;
    std::unique_ptr<ChildProcess> plain;
    std::thread([&] {
        kept = spawner->start(sleeper(SIGKILL), options()).value();
        plain = spawner->start(sleeper(std::nullopt), options()).value();
    }).join();
    ASSERT_TRUE(kept && plain);
    std::this_thread::sleep_for(300ms);  // a signal sent at the caller's end would have landed by now
    EXPECT_TRUE(kept->alive());

    spawner.reset();
    EXPECT_TRUE(test::eventually([&] { return !kept->alive(); }, 10s));
    EXPECT_EQ(kept->exit_status()->signal, SIGKILL);
    EXPECT_TRUE(plain->alive());
}

// The forked start behaves as posix_spawn does: the streams, the environment, a missing program
// as the system's error.
TEST(SpawnThread, TheForkedStartKeepsTheStreamsAndErrorsOfASpawn) {
    auto shell = services::Command{.program = "sh",
                                   .args = {"-c", "read line; echo \"$line $GREETING\"; echo err >&2; kill -s PIPE $$"},
                                   .env = std::vector<std::string>{"GREETING=there", "PATH=/usr/bin:/bin"},
                                   .stdin_mode = services::Command::Stdin::kPipe,
                                   .stdout_mode = services::Command::Stdout::kPipe,
                                   .parent_death_signal = SIGTERM};
    // A server ignores SIGPIPE; its helpers start with the default.
    const auto before = std::signal(SIGPIPE, SIG_IGN);
    auto child = services::spawn(shell);
    std::signal(SIGPIPE, before);
    ASSERT_TRUE(child) << child.error().message;
    ASSERT_EQ(::write(child->stdin_fd(), "hello\n", 6), 6);
    child->close_stdin();
    const auto ran = services::wait_with_timeout(std::move(*child), 10s);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->stdout_bytes, "hello there\n");
    EXPECT_EQ(ran->stderr_bytes, "err\n");
    // SIGPIPE is back at its default in the child, so it ends the shell.
    EXPECT_EQ(ran->status.signal, SIGPIPE);

    auto missing = shell;
    missing.program = "no-such-program-here";
    const auto refused = services::spawn(missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace brix::process
