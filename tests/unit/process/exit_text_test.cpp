#include "process/exit_text.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace brix::services {
namespace {

using namespace std::chrono_literals;

TEST(ExitText, StatusTexts) {
    EXPECT_EQ(exit_status_text({.code = 0, .signal = std::nullopt}), "exit status: 0");
    EXPECT_EQ(exit_status_text({.code = 4, .signal = std::nullopt}), "exit status: 4");
    EXPECT_EQ(exit_status_text({.code = std::nullopt, .signal = SIGSEGV, .core_dumped = true}),
              "signal: 11 (SIGSEGV) (core dumped)");
}

TEST(ExitText, AChildKilledBySigkillReadsAsItsSignal) {
    const Command sleeper{
        .program = "sh", .args = {"-c", "kill -9 $$"}, .env = std::nullopt, .stdin_mode = Command::Stdin::kNull};
    const auto result = run_with_timeout(sleeper, 10s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(exit_status_text(result->status), "signal: 9 (SIGKILL)");
    EXPECT_FALSE(result->status.core_dumped);
    EXPECT_EQ(timed_out_text("df", 10s), "df: timed out after 10 s");
}

TEST(ExitText, AProgramThatCannotStartReadsAsTheSystemError) {
    const Command missing{
        .program = "brix-no-such-program", .args = {}, .env = std::nullopt, .stdin_mode = Command::Stdin::kNull};
    const auto result = run_with_timeout(missing, 10s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(process_error_text(result.error()), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace brix::services
