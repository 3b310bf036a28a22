#include "services/system/reports/capture_output.hpp"

#include <gtest/gtest.h>

namespace brix::system {
namespace {

using namespace std::chrono_literals;

std::string shell_capture(const std::string& script) {
    return capture_output("sh", {"-c", script});
}

TEST(CaptureOutput, StandardOutputThenStandardErrorWhateverTheExitStatus) {
    EXPECT_EQ(shell_capture("printf ' out-'; printf 'err \\n' >&2; exit 3"), "out-err");
    EXPECT_EQ(shell_capture("printf 'only stderr\\n' >&2"), "only stderr");
    EXPECT_EQ(shell_capture("exit 1"), "");
    EXPECT_EQ(shell_capture("printf 'a\\377b'"), "a\uFFFDb");
}

TEST(CaptureOutput, KeepsAtMost8192BytesAndNeverSplitsACharacter) {
    const auto letters = [](std::size_t n) { return "head -c " + std::to_string(n) + " /dev/zero | tr '\\0' a"; };
    EXPECT_EQ(shell_capture(letters(9000)), std::string(8192, 'a'));
    // "é" takes bytes 8192 and 8193: the cut falls before it.
    EXPECT_EQ(shell_capture(letters(8191) + "; printf '\\303\\251 tail'"), std::string(8191, 'a'));
    // The cut comes before the trim: blanks at the edge of the kept bytes go too.
    EXPECT_EQ(shell_capture("printf '  x'; head -c 9000 /dev/zero | tr '\\0' ' '"), "x");
}

TEST(CaptureOutput, AProgramThatGivesNothingSaysWhy) {
    EXPECT_EQ(capture_output("brix-no-such-program", {}), "<spawn failed: No such file or directory (os error 2)>");
    EXPECT_EQ(capture_output("sleep", {"5"}, 1s), "<timed out after 1 s>");
}

}  // namespace
}  // namespace brix::system
