// The camera service over the real gst-launch-1.0: the test pattern goes to loopback sockets of
// the test, never to the factory destination.
#include "services/camera/camera_service.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include <SQLiteCpp/Statement.h>
#include <boost/json/parse.hpp>

#include "app_log/app_logger.hpp"
#include "clock/rfc3339.hpp"
#include "services/camera/media/recording.hpp"
#include "services/camera/pipeline_record.hpp"
#include "support/camera_test_pattern.hpp"
#include "support/eventually.hpp"
#include "support/fake_helpers.hpp"
#include "support/log_capture.hpp"
#include "support/log_tables.hpp"
#include "support/manual_clock.hpp"
#include "support/media_probe.hpp"
#include "support/read_only_dir.hpp"
#include "support/rtp_receiver.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera {
namespace {

// The gst-launch-1.0 processes this test process has started and not yet reaped (zombies too).
std::vector<pid_t> pipeline_children() {
    // Each all-digit entry of /proc is a process id. A text too short to reach the parent field is
    // skipped, so an entry that reads as empty is no error. An unreaped zombie keeps its stat
    // entry and its name, so a child the service forgot to reap is found here as well.
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = test::read_file(entry.path() / "stat");
        // The name in stat stands in parentheses and may itself hold spaces or parentheses, so it
        // runs from the first "(" to the last ")". In "812 (gst-launch-1.0) S 700 ..." the parent
        // 700 starts four characters after the last ")". The kernel cuts this name to 15
        // characters; "gst-launch-1.0" has 14 and can be compared whole.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        const auto fields = stat.substr(close + 4);  // after ") S "
        const auto parent = std::stol(fields.substr(0, fields.find(' ')));
        if (parent == ::getpid() && stat.substr(open + 1, close - open - 1) == "gst-launch-1.0") {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    // Sorted because /proc promises no order: the tests compare two of these lists directly to
    // show that no child was added, replaced or lost.
    std::ranges::sort(found);
    return found;
}

// Runs a real CameraService over a temporary tree, with two loopback receivers and a clock the
// test drives. wire_ is the UDP destination in the configuration; mirror_ is reached through the
// environment. Durations and time stamps come from clock_, while the child processes run in real
// time, so the tests wait for those with eventually() or wait_datagram().
class CameraServiceRunTest : public testing::Test {
protected:
    // The mirror port is read as the service is built.
    CameraServiceRunTest() {
        env_.set("ZUB_CAMERA_WEBRTC_RTP_PORT", std::to_string(mirror_.port()));
        camera_ = std::make_unique<CameraService>(clock_, Paths(root_.path()), encoders_);
    }

    CameraConfig test_pattern() const { return test::test_pattern_config(wire_.port()); }

    // start() wants the lifecycle lock handed in as proof that the caller holds it, and the lock
    // is kept until the result is returned. The restart() and stop() calls in the tests are made
    // without one.
    CameraResult start(const CameraConfig& config) {
        const auto held = camera_->lock_lifecycle();
        return camera_->start(held, config);
    }

    // A hand-written pipeline has no recording branch; this one ends by itself after 2 s.
    CameraConfig ending_pattern() const {
        auto config = test_pattern();
        // is-live=true makes the source keep to the clock: 60 frames at 30 a second are 2 s.
        // fakesink does not wait for the frame times by default, so without it the frames would
        // rush through and the pipeline would end at once, before a recording could be started on
        // it.
        config.custom_pipeline = "videotestsrc is-live=true num-buffers=60 ! video/x-raw,framerate=30/1 ! fakesink";
        return config;
    }
    std::filesystem::path recording_file(const std::string& name) const {
        return root_ / ("var/lib/brix/recordings/" + name);
    }

    // Stands still, so two recordings started one after the other get the same time stamp.
    test::ManualClock clock_;
    // Declared ahead of encoders_, whose initialiser already uses its path.
    test::TempDir root_;
    test::RtpReceiver wire_;
    test::RtpReceiver mirror_;
    test::ScopedEnv env_;
    EncoderProbe encoders_{Paths(root_.path())};
    // A pointer, so that the service can be built in the constructor body after the environment is
    // set. As the last member it is destroyed first, while the clock, the sockets, the environment
    // and the directory tree it uses still exist.
    std::unique_ptr<CameraService> camera_;
};

// Follows one stream through start, restart and stop. The packets are read from a single socket
// across the restart, so a new child that began with its own source number, sequence or time base
// would show up as a break.
TEST_F(CameraServiceRunTest, StartSendsRtpRestartRunsANewChildThatGoesOnWithTheStreamStopLeavesNone) {
    // A segment left by an earlier run: start() has to clear it away although this configuration
    // is not asked for HLS here.
    const auto stale = root_.write("var/lib/brix/hls/old00001.ts", "stale");
    const auto started = start(test_pattern());
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(std::filesystem::exists(stale));
    const auto first = wire_.wait_datagram();
    ASSERT_TRUE(first);
    EXPECT_TRUE(mirror_.wait_datagram());
    EXPECT_TRUE(camera_->is_running());
    EXPECT_GT(camera_->started_at(), 0);
    const auto before = pipeline_children();
    // Exactly one child, since a second one would make the comparison of process ids after the
    // restart meaningless.
    ASSERT_EQ(before.size(), 1U);

    auto slower = test_pattern();
    // A changed bitrate alone has to count as a different configuration; the two
    // config_needs_restart() checks further down rest on this difference.
    slower.bitrate = 400000;
    clock_.advance(std::chrono::seconds(1));  // the time the restart takes, as the service sees it
    const auto restarted = camera_->restart(slower, kStopRestart);
    ASSERT_TRUE(restarted) << restarted.error();
    const auto after = pipeline_children();
    ASSERT_EQ(after.size(), 1U);
    EXPECT_NE(after.front(), before.front());
    // The new child's packets go on with the stream the receiver follows: one source, every
    // sequence number after the one before (a gap is a loss, never a step back), time stamps
    // that never go back; read in order from the first datagram to two seconds past the restart.
    const auto restarted_at = std::chrono::steady_clock::now();
    std::string last = *first;
    std::size_t taken = 0;
    // The deadline is on the real clock because the packets are. Datagrams of the old child still
    // queued in the socket are read first, so the seam between the two children lies inside the
    // checked range.
    while (std::chrono::steady_clock::now() - restarted_at < std::chrono::seconds(2)) {
        const auto next = wire_.wait_datagram(std::chrono::seconds(2));
        ASSERT_TRUE(next) << "the restarted pipeline sends nothing";
        ASSERT_EQ(test::rtp_ssrc(*next), test::rtp_ssrc(*first));
        // Sequence numbers have 16 bits and wrap. Taken as a signed 16-bit value, the step from
        // 65535 to 0 is 1, as it should be, while a step from 10 back to 8 is -2 and fails. A
        // repeated number gives 0 and fails too.
        const auto step = static_cast<std::int16_t>(test::rtp_sequence(*next) - test::rtp_sequence(last));
        ASSERT_GE(step, 1) << "after " << taken << " datagrams";
        // Up to 99 datagrams lost in a row are tolerated; a new child that picked a random
        // sequence start would nearly always land outside 1 to 100.
        ASSERT_LE(step, 100) << "after " << taken << " datagrams";
        // Zero is allowed because the packets of one frame share its time stamp. The signed 32-bit
        // difference keeps a wrap of the counter from looking like a step back.
        ASSERT_GE(static_cast<std::int32_t>(test::rtp_timestamp(*next) - test::rtp_timestamp(last)), 0);
        last = *next;
        ++taken;
    }
    EXPECT_FALSE(camera_->config_needs_restart(slower));
    EXPECT_TRUE(camera_->config_needs_restart(test_pattern()));

    // Opened only now, so that the counts cover the final stop and not the one that was part of
    // the restart.
    const test::LogCapture log("brix_server::services::camera");
    ASSERT_TRUE(camera_->stop(kStopCamera));
    EXPECT_FALSE(camera_->is_running());
    EXPECT_TRUE(pipeline_children().empty());
    EXPECT_EQ(log.count("Camera pipeline stopped"), 1U);
    EXPECT_EQ(log.count("did not exit"), 0U);
    // What ran last is still what a new configuration is compared with.
    EXPECT_FALSE(camera_->config_needs_restart(slower));
}

TEST_F(CameraServiceRunTest, APipelineThatCannotLinkIsAStartErrorWithItsOwnWords) {
    // Stand-ins that fail as gst-launch-1.0 does, at once: a real one may take longer than the
    // settle time to reach the link on a loaded machine.
    struct Case {
        std::string stderr_text;
        int exit;
        std::string error;
    };
    // In the second case only the two ERROR lines remain of everything written: the blank line,
    // the two GLib complaints, the state messages and the debug details all go. With an empty
    // stderr the status stands alone, with no empty line before it.
    const Case cases[] = {
        {"WARNING: erroneous pipeline: could not link videotestsrc0 to rtph264depay0\n", 1,
         "WARNING: erroneous pipeline: could not link videotestsrc0 to rtph264depay0\nexit status 1"},
        // GLib's complaints about the environment and GStreamer's own chatter are not the error.
        {"\n(gst-launch-1.0:15327): dconf-CRITICAL **: 10:11:12.131: unable to create file "
         "'/home/zub/.cache/dconf/user': Permission denied.  dconf will not work properly.\n"
         "(gst-launch-1.0:15327): GLib-GIO-WARNING **: 10:11:12.132: Failed to set up the settings backend\n"
         "Setting pipeline to PAUSED ...\n"
         "ERROR: from element /GstPipeline:pipeline0/GstRTSPSrc:rtspsrc0: Could not open resource for reading.\n"
         "Additional debug info:\n"
         "../gst/rtsp/gstrtspsrc.c(8130): gst_rtspsrc_retrieve_sdp (): Failed to connect. (Generic error)\n"
         "ERROR: pipeline doesn't want to preroll.\n"
         "Freeing pipeline ...\n",
         1,
         "ERROR: from element /GstPipeline:pipeline0/GstRTSPSrc:rtspsrc0: Could not open resource for reading.\n"
         "ERROR: pipeline doesn't want to preroll.\nexit status 1"},
        {"", 3, "exit status 3"},
    };
    const test::FakeHelpers fakes({"gst-launch-1.0"});
    auto config = test_pattern();
    config.custom_pipeline = "videotestsrc ! rtph264depay ! fakesink";
    for (const auto& c : cases) {
        fakes.set_stderr("gst-launch-1.0", c.stderr_text);
        fakes.set_exit("gst-launch-1.0", c.exit);
        const auto started = start(config);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "GStreamer pipeline exited during start: " + c.error);
        EXPECT_FALSE(camera_->is_running());
        EXPECT_TRUE(pipeline_children().empty());
        // A configuration that failed to start is not remembered as the one that ran: asked about
        // the very same configuration, the service still wants a restart.
        EXPECT_TRUE(camera_->config_needs_restart(config));
    }
}

// 45 live frames at 30 a second end after 1.5 s, which is long enough to get through the start.
// The child then exits with nobody having asked it to, and asking is_running() again must not
// report the same exit a second time.
TEST_F(CameraServiceRunTest, AChildThatEndsByItselfIsReportedOnceAndReaped) {
    auto config = test_pattern();
    config.custom_pipeline = "videotestsrc is-live=true num-buffers=45 ! video/x-raw,framerate=30/1 ! fakesink";
    const test::LogCapture log("brix_server::services::camera");
    ASSERT_TRUE(start(config));
    EXPECT_TRUE(test::eventually([&] { return !camera_->is_running(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(camera_->is_running());
    EXPECT_EQ(log.count("GStreamer process exited unexpectedly, clearing recording state"), 1U);
    EXPECT_TRUE(pipeline_children().empty());
}

TEST_F(CameraServiceRunTest, AChildThatIgnoresTheInterruptIsKilledAfterTheGrace) {
    // gst-launch-1.0 stand-in that ignores SIGINT (the ignored disposition survives exec).
    const auto bin = root_.write("bin/gst-launch-1.0", "#!/bin/sh\ntrap '' INT\nexec sleep 60\n");
    std::filesystem::permissions(bin, std::filesystem::perms::owner_all);
    env_.set("PATH", (root_ / "bin").string() + ":" + std::getenv("PATH"));
    // Set after the service was built, yet the log line below must name 1s: the grace is not fixed
    // at construction.
    env_.set("ZUB_CAMERA_SHUTDOWN_GRACE_SECS", "1");
    const test::LogCapture log("brix_server::services::camera");
    ASSERT_TRUE(start(test_pattern()));
    ASSERT_TRUE(camera_->is_running());
    ASSERT_TRUE(camera_->stop(kStopCamera));
    EXPECT_EQ(log.count("camera: gst-launch did not exit within 1s of SIGINT"), 1U);
    EXPECT_FALSE(camera_->is_running());
}

// A file that does not exist yet counts as 0 bytes, so a poll for a growing recording can begin
// before the recorder has created it.
std::uintmax_t size_of(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// Takes a recording through refusal, start, double start and stop, then a second one on the same
// stream. The service keeps running throughout, and the sidecar is compared with the file as it
// lies on disk after stop_recording() has returned.
TEST_F(CameraServiceRunTest, ARecordingEndsAsAFinishedFileWhoseSidecarGivesItsFinalSize) {
    const auto refused = camera_->start_recording(test_pattern());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Camera is not running");
    ASSERT_TRUE(start(test_pattern()));

    // The clock does not move by itself, so the name worked out here is exactly the one the
    // service gives the file.
    const auto stem = recording_stem("", clock_.system_now());
    const auto name = camera_->start_recording(test_pattern());
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, stem + ".mkv");
    EXPECT_TRUE(camera_->recording());
    EXPECT_EQ(camera_->current_recording_filename(), *name);
    // A second start is refused and must leave the first recording as it is; the stop further down
    // still answers with the first name.
    EXPECT_EQ(camera_->start_recording(test_pattern()).error(), "Already recording");
    const auto file = root_ / ("var/lib/brix/recordings/" + *name);
    const auto dir_mode = std::filesystem::status(file.parent_path()).permissions();
    EXPECT_EQ(dir_mode & std::filesystem::perms::others_write, std::filesystem::perms::none);
    // Waits in real time until encoded video has reached the file. Stopped earlier, the recording
    // might hold too little to be probed.
    ASSERT_TRUE(test::eventually([&] { return size_of(file) > 20'000; }, std::chrono::seconds(20)));

    EXPECT_EQ(camera_->stop_recording(), *name);
    EXPECT_FALSE(camera_->recording());
    EXPECT_FALSE(camera_->current_recording_filename());
    // Measured after the pipeline finished the file: what the sidecar says is what is on disk.
    const auto meta = boost::json::parse(test::read_file(sidecar_path(file))).as_object();
    EXPECT_EQ(meta.at("final_size_bytes").to_number<std::uintmax_t>(), size_of(file));
    EXPECT_EQ(meta.at("stop_reason"), "manual");
    const auto probed = test::probe_video(file);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codec, "h264");
    EXPECT_EQ(probed->width, 320);
    // The muxer writes the duration into a Matroska file when its stream ends in order. A recorder
    // that was simply killed would leave it out, so its presence shows that the file was finished.
    EXPECT_TRUE(probed->duration_s);
    // Datagrams from before the stop may still be queued. They are thrown away first, so the next
    // one shows that live video goes on after the recording has ended.
    wire_.drain();
    EXPECT_TRUE(wire_.wait_datagram());
    EXPECT_TRUE(camera_->is_running());

    // The clock stood still: the second recording's name takes the counter. Its sidecar goes
    // missing while it records; the stop still succeeds and does not bring it back.
    const auto second = camera_->start_recording(test_pattern());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, stem + "_1.mkv");
    const auto second_file = root_ / ("var/lib/brix/recordings/" + *second);
    std::filesystem::remove(sidecar_path(second_file));
    const test::LogCapture log("brix_server::services::camera");
    EXPECT_EQ(camera_->stop_recording(), *second);
    EXPECT_EQ(log.count("recording-meta finalise: sidecar "), 1U);
    EXPECT_FALSE(std::filesystem::exists(sidecar_path(second_file)));

    // Nothing records: the stop answers none and leaves the pipeline alone.
    const auto before = pipeline_children();
    EXPECT_FALSE(camera_->stop_recording());
    // The same process ids, not just the same number of them: a stop with nothing to stop must not
    // restart the live pipeline either.
    EXPECT_EQ(pipeline_children(), before);
}

// The refusal has to come before anything is changed: no recording state, no path, no extra child
// and no restart of the live pipeline.
TEST_F(CameraServiceRunTest, AnUnwritableRecordingsDirectoryRefusesAndThePipelineRunsOn) {
    ASSERT_TRUE(start(test_pattern()));
    const auto dir = root_ / "var/lib/brix/recordings";
    std::filesystem::create_directories(dir);
    const auto before = pipeline_children();
    // The directory is created before it is closed to writing. As a local, the guard ends before
    // the fixture removes its tree.
    const test::ReadOnlyDir read_only(dir);
    // Confirms that files really are refused here; if they were not, a start_recording() that
    // succeeded would say nothing about the service.
    ASSERT_TRUE(read_only.refuses_files());
    const auto refused = camera_->start_recording(test_pattern());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Recordings dir not writable: ")) << refused.error();
    EXPECT_FALSE(camera_->recording());
    EXPECT_FALSE(camera_->recording_path());
    EXPECT_TRUE(camera_->is_running());
    EXPECT_EQ(pipeline_children(), before);
}

TEST_F(CameraServiceRunTest, TheHlsBranchMakesItsMissingDirectoryAndWritesThePlaylist) {
    // The service already exists at this point, so the switch takes effect only because it is read
    // later than construction.
    env_.set("ZUB_CAMERA_LEGACY_HLS_PREVIEW", "1");
    const auto hls = root_ / "var/lib/brix/hls";
    ASSERT_FALSE(std::filesystem::exists(hls));
    const auto started = start(test_pattern());
    ASSERT_TRUE(started) << started.error();
    const auto mode = std::filesystem::status(hls).permissions();
    EXPECT_EQ(mode & std::filesystem::perms::owner_all, std::filesystem::perms::owner_all);
    // Only the owner may write to the directory that start() creates; read access for others is
    // left open by this check.
    EXPECT_EQ(mode & (std::filesystem::perms::group_write | std::filesystem::perms::others_write),
              std::filesystem::perms::none);
    EXPECT_TRUE(
        test::eventually([&] { return std::filesystem::exists(hls / "stream.m3u8"); }, std::chrono::seconds(20)));
    EXPECT_TRUE(camera_->is_running());
    EXPECT_TRUE(wire_.wait_datagram());
}

// shutdown() has to do the work of stop_recording() as well as stop(): the file is finished and
// measured, and the sidecar differs from a manual stop only in the reason it gives.
TEST_F(CameraServiceRunTest, ShutdownFinishesTheRecordingWithItsStopKeys) {
    ASSERT_TRUE(start(test_pattern()));
    const auto name = camera_->start_recording(test_pattern());
    ASSERT_TRUE(name) << name.error();
    const auto file = root_ / ("var/lib/brix/recordings/" + *name);
    ASSERT_TRUE(test::eventually([&] { return size_of(file) > 20'000; }, std::chrono::seconds(20)));
    // The only movement of the driven clock during the recording, so duration_s must be 3 however
    // long the encoder really took to fill the file.
    clock_.advance(std::chrono::seconds(3));

    ASSERT_TRUE(camera_->shutdown());
    EXPECT_FALSE(camera_->recording());
    EXPECT_FALSE(camera_->is_running());
    EXPECT_TRUE(pipeline_children().empty());
    const auto meta = boost::json::parse(test::read_file(sidecar_path(file))).as_object();
    EXPECT_EQ(meta.at("stop_reason"), "shutdown");
    EXPECT_EQ(meta.at("duration_s"), 3);
    EXPECT_EQ(meta.at("final_size_bytes").to_number<std::uintmax_t>(), size_of(file));
    const auto probed = test::probe_video(file);
    ASSERT_TRUE(probed);
    EXPECT_TRUE(probed->duration_s);
    // Nothing records: a second shutdown only finds nothing to stop.
    EXPECT_TRUE(camera_->shutdown());
}

// The wall clock jumps in the middle of a recording while the elapsed time runs on evenly.
// Durations and start times must follow the elapsed time; the stamps in the sidecar show what the
// wall clock said at each moment.
TEST_F(CameraServiceRunTest, ARecordingAcrossAWallClockStepKeepsItsTrueDurationAndStart) {
    // The board booted at 1970; time arrives three seconds into the recording.
    clock_.set_system(Clock::System{std::chrono::seconds(100)});
    ASSERT_TRUE(start(test_pattern()));
    const auto name = camera_->start_recording(test_pattern());
    ASSERT_TRUE(name) << name.error();
    clock_.advance(std::chrono::seconds(3));
    const auto today = Clock::System{std::chrono::seconds(1'797'521'860)};
    clock_.set_system(today);
    const auto today_s = static_cast<std::int64_t>(unix_seconds(today));
    // The start is counted back from the present: 1797521860 less the 3 s elapsed gives
    // 1797521857. The wall time noted at the start, 100, would make the recording look decades
    // old.
    EXPECT_EQ(camera_->recording_started_at(), today_s - 3);
    EXPECT_EQ(camera_->started_at(), today_s - 3);

    ASSERT_TRUE(camera_->shutdown());
    const auto meta = boost::json::parse(test::read_file(sidecar_path(recording_file(*name)))).as_object();
    // Subtracting the two wall times would give 1797521760 s here instead of 3.
    EXPECT_EQ(meta.at("duration_s"), 3);
    EXPECT_EQ(meta.at("started_at"), "1970-01-01T00:01:40+00:00");  // times shown stay the wall clock's
    EXPECT_EQ(meta.at("stopped_at"), boost::json::value(format_rfc3339_utc(today)));
}

// The live child ends by itself while a recording is on. The sidecar must then be completed
// without a stop having been asked for, and later calls must find nothing left to complete.
TEST_F(CameraServiceRunTest, AChildFoundDeadFinishesItsRecordingsSidecarOnce) {
    const auto config = ending_pattern();
    ASSERT_TRUE(start(config));
    const auto name = camera_->start_recording(config);
    ASSERT_TRUE(name) << name.error();
    const auto file = recording_file(*name);
    const test::LogCapture log("brix_server::services::camera");
    ASSERT_TRUE(test::eventually([&] { return !camera_->is_running(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(camera_->recording());
    const auto meta = boost::json::parse(test::read_file(sidecar_path(file))).as_object();
    EXPECT_EQ(meta.at("stop_reason"), "pipeline_exit");
    EXPECT_TRUE(meta.contains("stopped_at"));
    EXPECT_FALSE(camera_->is_running());
    // Both this call and the is_running() before it come after the sidecar was finalised; the
    // count of one below shows that neither does it again.
    EXPECT_FALSE(camera_->stop_recording());
    EXPECT_EQ(log.count("recording-meta: finalised "), 1U);
}

TEST_F(CameraServiceRunTest, AStopAfterThePipelineDiedUnnoticedCompletesTheSidecarWithoutARestart) {
    const auto config = ending_pattern();
    ASSERT_TRUE(start(config));
    const auto name = camera_->start_recording(config);
    ASSERT_TRUE(name) << name.error();
    const auto file = recording_file(*name);
    EXPECT_TRUE(std::filesystem::exists(sidecar_path(file)));
    // The custom pipeline feeds no recording; its own pipeline is what is left once it ends.
    ASSERT_TRUE(test::eventually([&] { return pipeline_children().size() == 1; }, std::chrono::seconds(20)));

    const test::LogCapture log("brix_server::services::camera");
    // The stop still answers with the recording's name, though the live pipeline is gone.
    EXPECT_EQ(camera_->stop_recording(), *name);
    EXPECT_EQ(log.count("Recording stopped (pipeline not running): Some(\"" + *name + "\")"), 1U);
    // The recorder was ended too and no live pipeline was started in place of the dead one.
    EXPECT_TRUE(pipeline_children().empty());
    const auto meta = boost::json::parse(test::read_file(sidecar_path(file))).as_object();
    EXPECT_TRUE(meta.contains("stopped_at"));
    EXPECT_EQ(meta.at("stop_reason"), "pipeline_exit");
    // Should the recorder have left no file, size_of() gives 0 and the sidecar has to say 0 as
    // well.
    EXPECT_EQ(meta.at("final_size_bytes").to_number<std::uintmax_t>(), size_of(file));
    EXPECT_EQ(log.count("recording-meta: finalised "), 1U);
}

// Runs the supervisor loop on its own thread while the test controls both of its inputs: the time
// through clock_ and the free space through usage. Each pass() lets the loop look once, so the
// number of readings and the moment of the stop are exact.
TEST_F(CameraServiceRunTest, TheSupervisorStopsARecordingThatRunsOutOfSpaceAndTheStreamGoesOn) {
    const auto database = test::open_log_database(root_ / "logs.db");
    const auto app_log = app_log::AppLogger::start(database).value();
    std::mutex mutex;                      // guards free_mb and reads
    std::optional<std::uint64_t> free_mb;  // nothing: the reading fails
    int reads = 0;
    const DiskUsageReader usage =
        [&](const std::filesystem::path& dir) -> std::expected<device::DiskUsage, std::string> {
        std::lock_guard lock(mutex);
        ++reads;
        EXPECT_EQ(dir, camera_->media().recordings_dir());
        // While free_mb is empty the reader reports an error, which is how the test plays a failed
        // measurement.
        if (!free_mb) return std::unexpected(std::string("df exit 1"));
        return device::DiskUsage{.size_bytes = 1ULL << 40, .avail_bytes = *free_mb * 1024 * 1024};
    };
    const auto read_count = [&] {
        std::lock_guard lock(mutex);
        return reads;
    };
    std::jthread supervisor([&](std::stop_token stop) {
        // The deleter does nothing because the fixture's unique_ptr owns the service. The thread
        // is declared after the values it uses, so if an assertion leaves the test early it is
        // stopped and joined before they and the service go away.
        camera_supervisor_loop(std::shared_ptr<CameraService>(camera_.get(), [](CameraService*) {}), app_log, usage,
                               clock_, std::move(stop));
    });
    // One period of the driven clock: one pass, done once the loop waits again.
    const auto pass = [&] {
        // Read before the clock moves. Read afterwards, the count might already include the loop's
        // next wait, and begun + 1 would then stand for a wait that needs another advance to come.
        const int begun = clock_.waits_begun();
        clock_.advance(kRecordingSpacePeriod);
        return clock_.await_waits_begun(begun + 1, std::chrono::milliseconds(30'000));
    };
    // The loop must already be waiting before the first advance; otherwise the step could pass
    // before the wait began and would wake nobody.
    ASSERT_TRUE(clock_.await_waits_begun(1, std::chrono::milliseconds(10'000)));
    // Nothing records: the space is not looked at.
    ASSERT_TRUE(start(test_pattern()));
    ASSERT_TRUE(pass());
    EXPECT_EQ(read_count(), 0);

    const auto name = camera_->start_recording(test_pattern());
    ASSERT_TRUE(name) << name.error();
    const auto file = root_ / ("var/lib/brix/recordings/" + *name);
    // The live pipeline and the recording's own, each in its record.
    const auto record = load_pipeline_record(root_ / "run/zub/camera-pipeline.json");
    const auto recorder = load_pipeline_record(root_ / "run/zub/camera-recording.json");
    ASSERT_TRUE(record && recorder);
    auto children = std::vector<pid_t>{record->pid, recorder->pid};
    std::ranges::sort(children);
    EXPECT_EQ(children, pipeline_children());
    EXPECT_EQ(recorder->recording_path, file.string());
    EXPECT_EQ(recorder->recording_started_at, camera_->recording_started_at());
    ASSERT_TRUE(test::eventually([&] { return size_of(file) > 20'000; }, std::chrono::seconds(20)));

    // A failed reading and the floor itself leave the recording alone.
    for (const auto reading : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{100}}) {
        {
            // Released before pass(): the reader takes the same mutex on the supervisor's thread,
            // and holding it would stall the loop until the wait in pass() ran out.
            std::lock_guard lock(mutex);
            free_mb = reading;
        }
        const int before = read_count();
        ASSERT_TRUE(pass());
        EXPECT_EQ(read_count(), before + 1);
        EXPECT_TRUE(camera_->recording());
    }
    {
        std::lock_guard lock(mutex);
        // One below the floor: 100 MB left the recording running, so the stop comes at less than
        // 100 and not at 100.
        free_mb = 99;
    }
    EXPECT_EQ(camera_->disk_full_stop_at(), 0);
    const test::LogCapture log("brix_server::services::camera");
    ASSERT_TRUE(pass());
    EXPECT_FALSE(camera_->recording());
    EXPECT_EQ(camera_->disk_full_stop_at(), static_cast<std::int64_t>(unix_seconds(clock_.system_now())));
    EXPECT_EQ(log.count("Recording " + *name + " stopped: 99MB left in the recordings directory, 100MB required"), 1U);
    const auto meta = boost::json::parse(test::read_file(sidecar_path(file))).as_object();
    EXPECT_EQ(meta.at("stop_reason"), "disk_full");
    // Two passes in the loop above and the one at 99 MB come to three periods of 2 s. The pass
    // made before the recording started does not count.
    EXPECT_EQ(meta.at("duration_s"), 6);  // three periods of the driven clock
    EXPECT_EQ(meta.at("final_size_bytes").to_number<std::uintmax_t>(), size_of(file));
    const auto probed = test::probe_video(file);
    ASSERT_TRUE(probed);
    EXPECT_TRUE(probed->duration_s);
    // Live video goes on, from a pipeline that no longer records.
    EXPECT_TRUE(camera_->is_running());
    wire_.drain();
    EXPECT_TRUE(wire_.wait_datagram());
    const auto after = load_pipeline_record(root_ / "run/zub/camera-pipeline.json");
    ASSERT_TRUE(after);
    EXPECT_EQ(std::vector<pid_t>{after->pid}, pipeline_children());
    // The record was renewed or never held the recording: what it describes now is live video
    // alone.
    EXPECT_FALSE(after->recording_path);
    const int before = read_count();
    ASSERT_TRUE(pass());
    EXPECT_EQ(read_count(), before);

    // Written out before the table is read, since rows may still be waiting in the logger.
    app_log->flush();
    std::vector<std::string> rows;
    {
        auto db = database->lock();
        SQLite::Statement q(*db, "SELECT level || ' ' || source || ' ' || message FROM system_logs ORDER BY id");
        while (q.executeStep()) rows.push_back(q.getColumn(0).getString());
    }
    // One row in all: neither the failed reading nor the pass at exactly 100 MB left a warning in
    // the system log.
    EXPECT_EQ(rows, (std::vector<std::string>{"warn camera Recording " + *name +
                                              " stopped: 99MB left in the recordings directory, 100MB required"}));
    supervisor.request_stop();
    // Joined before the camera is stopped, so no further pass can use the service in the meantime.
    supervisor.join();
    ASSERT_TRUE(camera_->stop(kStopCamera));
    EXPECT_FALSE(std::filesystem::exists(root_ / "run/zub/camera-pipeline.json"));
}

}  // namespace
}  // namespace brix::camera
