// The real gst-launch-1.0 as the camera service starts it, confined: a pipeline that writes
// outside the directories it was given fails, the same pipeline aimed inside them runs. The RTSP
// probe's gst-launch-1.0 is held the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "clock/clock.hpp"
#include "process/child_process.hpp"
#include "process/landlock.hpp"
#include "services/camera/source/rtsp_probe.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::process {
namespace {

using namespace std::chrono_literals;

// Gives the exit status of a short pipeline that writes to the file while the writable directory
// is the only one granted. When the child cannot be started or has no status, the test is marked
// as failed or a default ExitStatus comes back.
services::ExitStatus run_gst_confined(const std::filesystem::path& file, const std::filesystem::path& writable) {
    services::Command command;
    command.program = "gst-launch-1.0";
    // Five buffers and then end-of-stream: the pipeline ends by itself, so the wait below needs no
    // interrupt.
    command.args = {"-e", "videotestsrc", "num-buffers=5", "!", "filesink", "location=" + file.string()};
    ChildOptions options{.thread_name = "test-gst", .log_target = "test", .log_prefix = "gst-launch"};
    options.writable_dirs = std::vector<std::filesystem::path>{writable};
    auto child = ChildProcess::start(std::move(command), std::move(options));
    EXPECT_TRUE(child) << child.error().message;
    // The EXPECT above records the failure but does not leave the function, so this return keeps
    // the empty result from being dereferenced.
    if (!child) return {};
    EXPECT_TRUE((*child)->wait_ended(60s));
    return (*child)->exit_status().value_or(services::ExitStatus{});
}

class PipelineConfinement : public testing::Test {
protected:
    void SetUp() override {
        // Asked for with no directories, only to learn what the kernel offers. An error fails the
        // test, while a success holding nothing means there is no Landlock: the forbidden writes
        // would then go through, so the tests are skipped.
        auto ruleset = landlock_write_ruleset({});
        ASSERT_TRUE(ruleset) << ruleset.error();
        if (!*ruleset) GTEST_SKIP() << "Landlock is not available on this kernel";
    }
};

TEST_F(PipelineConfinement, APipelineWritesOnlyInsideItsDirectories) {
    const test::TempDir allowed;
    const test::TempDir elsewhere;
    EXPECT_FALSE(run_gst_confined(elsewhere / "frames", allowed.path()).success());
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "frames"));
    // The same pipeline with only its target changed. Its success shows that the failure above
    // came from the confinement and not from a missing element or program.
    EXPECT_TRUE(run_gst_confined(allowed / "frames", allowed.path()).success());
    EXPECT_GT(std::filesystem::file_size(allowed / "frames"), 0U);
}

// A stand-in first on PATH that tries to write where a camera's answer must never reach.
TEST_F(PipelineConfinement, TheRtspProbeWritesOnlyInItsOwnTemporaryDirectory) {
    const test::TempDir bin;
    const test::TempDir elsewhere;
    const test::TempDir root;
    const auto wrapper = bin.write("gst-launch-1.0",
                                   "#!/bin/sh\n"
                                   "touch \"$BRIX_TEST_ELSEWHERE/escaped\" 2>/dev/null && echo wrote-elsewhere\n"
                                   "touch \"$TMPDIR/inside\" && echo wrote-tmpdir\n"
                                   "case \"$XDG_CACHE_HOME\" in \"$TMPDIR\"/*) echo cache-in-tmpdir ;; esac\n"
                                   "echo \"registry=$GST_REGISTRY\"\n");
    // The script needs its execute bit to be started by name through PATH.
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    test::ScopedEnv env;
    // The old PATH stays behind the new directory, since the script still has to find touch.
    env.set("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    env.set("BRIX_TEST_ELSEWHERE", elsewhere.path().string());

    const camera::GstRegistry registry(Paths(root.path()));
    // The script ignores its arguments, so the URL is never opened.
    const auto outcome = camera::run_rtsp_probe("rtsp://127.0.0.1:9/live", system_clock(), registry);
    ASSERT_TRUE(outcome) << outcome.error().message;
    const auto& output = outcome->output;
    EXPECT_EQ(output.find("wrote-elsewhere"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "escaped"));
    // These lines also prove that the script ran; with empty output, the absence of
    // "wrote-elsewhere" would mean nothing.
    EXPECT_NE(output.find("wrote-tmpdir"), std::string::npos) << output;
    EXPECT_NE(output.find("cache-in-tmpdir"), std::string::npos) << output;
    EXPECT_NE(output.find("registry=" + registry.file().string()), std::string::npos) << output;
}

}  // namespace
}  // namespace brix::process
