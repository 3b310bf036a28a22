// The real gst-launch-1.0 as the camera service starts it, confined: a pipeline that writes
// outside the directories it was given fails, the same pipeline aimed inside them runs.
#include <gtest/gtest.h>

#include <algorithm>

#include "process/child_process.hpp"
#include "process/landlock.hpp"
#include "support/temp_dir.hpp"

namespace brix::process {
namespace {

using namespace std::chrono_literals;

services::ExitStatus run_confined(const std::filesystem::path& file, const std::filesystem::path& writable) {
    services::Command command;
    command.program = "gst-launch-1.0";
    command.args = {"-e", "videotestsrc", "num-buffers=5", "!", "filesink", "location=" + file.string()};
    ChildOptions options{.thread_name = "test-gst", .log_target = "test", .log_prefix = "gst-launch"};
    options.writable_dirs = std::vector<std::filesystem::path>{writable};
    auto child = ChildProcess::start(std::move(command), std::move(options));
    EXPECT_TRUE(child) << child.error().message;
    if (!child) return {};
    EXPECT_TRUE((*child)->wait_ended(60s));
    return (*child)->exit_status().value_or(services::ExitStatus{});
}

TEST(PipelineConfinement, APipelineWritesOnlyInsideItsDirectories) {
    auto ruleset = landlock_write_ruleset({});
    ASSERT_TRUE(ruleset) << ruleset.error();
    if (!*ruleset) GTEST_SKIP() << "Landlock is not available on this kernel";
    const test::TempDir allowed;
    const test::TempDir elsewhere;
    EXPECT_FALSE(run_confined(elsewhere / "frames", allowed.path()).success());
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "frames"));
    EXPECT_TRUE(run_confined(allowed / "frames", allowed.path()).success());
    EXPECT_GT(std::filesystem::file_size(allowed / "frames"), 0U);
}

}  // namespace
}  // namespace brix::process
