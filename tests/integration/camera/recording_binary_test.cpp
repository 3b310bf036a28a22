// Recording with the real binary: the stored configuration runs the test pattern to the test's
// own loopback sockets, df is a stand-in first on PATH, and a simulated flight controller arms
// and disarms the vehicle over the UDP link.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <expected>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <SQLiteCpp/Statement.h>

#include "db/database.hpp"
#include "process/child_process.hpp"
#include "process/run_with_timeout.hpp"
#include "services/camera/media/recording.hpp"
#include "services/camera/pipeline_record.hpp"
#include "support/app_fixture.hpp"
#include "support/camera_test_pattern.hpp"
#include "support/eventually.hpp"
#include "support/fake_helpers.hpp"
#include "support/fc_frames.hpp"
#include "support/media_probe.hpp"
#include "support/read_only_dir.hpp"
#include "support/rtp_receiver.hpp"
#include "support/server_process.hpp"
#include "support/small_file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"
#include "support/udp_peer.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<std::string> keys_of(const boost::json::object& object) {
    std::vector<std::string> keys;
    for (const auto& member : object) keys.emplace_back(member.key());
    return keys;
}

class RecordingBinaryTest : public testing::Test {
protected:
    RecordingBinaryTest() {
        auto database = test::open_migrated_database(data_ / "zub.db");
        database->lock()->exec("UPDATE users SET password_changed = 1");
        test::store_test_pattern(*database, wire_.port());
        database->lock()->exec("UPDATE camera_config SET recording_prefix = '' WHERE id = 1");
    }
    void store(const std::string& sql) const { test::open_migrated_database(data_ / "zub.db")->lock()->exec(sql); }
    test::ServerProcess& run(std::vector<std::string> extra_env = {}) {
        std::vector<std::string> env{"ZUB_DATA_DIR=" + data_.path().string(),
                                     "ZUB_SYSROOT=" + sysroot().string(),
                                     "ZUB_JWT_SECRET=" + std::string(test::kTestJwtSecret),
                                     "ZUB_LOG=info",
                                     "ZUB_OTA_ENABLED=0",
                                     "ZUB_BACKUP_AUTO_ENABLED=0",
                                     "ZUB_ARCH=aarch64",
                                     "ZUB_CAMERA_WEBRTC_RTP_PORT=" + std::to_string(mirror_.port())};
        // A df stand-in first on PATH, and where it finds its answer.
        if (const char* fakes = std::getenv("BRIX_FAKE_STATE")) {
            env.push_back(std::string("BRIX_FAKE_STATE=") + fakes);
            env.push_back(std::string("PATH=") + std::getenv("PATH"));
        }
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        server_.emplace(std::move(env), data_ / "stderr.log");
        EXPECT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
        return *server_;
    }
    // The administrator signed in now: a restore ends every session signed before it.
    auth::Claims admin() const {
        auto claims = test::admin_claims();
        SQLite::Database db(data_ / "zub.db", SQLite::OPEN_READONLY);
        claims.token_version = db.execAndGet("SELECT token_version FROM users WHERE id = 'default-admin'").getInt64();
        return claims;
    }
    test::HttpReply call(std::string method, std::string target, std::optional<std::string> body = std::nullopt) const {
        return test::call_as(server_->port(), admin(),
                             test::json_call(std::move(method), std::move(target), std::move(body)));
    }
    boost::json::object status() const {
        return boost::json::parse(call("GET", "/api/camera/status").body).as_object();
    }
    fs::path sysroot() const { return data_ / "root"; }
    fs::path recordings() const { return sysroot() / "var/lib/brix/recordings"; }
    fs::path pipeline_record() const { return sysroot() / "run/zub/camera-pipeline.json"; }
    fs::path recording_record() const { return sysroot() / "run/zub/camera-recording.json"; }
    boost::json::object sidecar_of(const std::string& name) const {
        return boost::json::parse(test::read_file(recordings() / (name.substr(0, name.size() - 4) + ".meta.json")))
            .as_object();
    }
    // Starts the pipeline and a recording, and waits until the file holds some seconds of video.
    std::string record_a_while() {
        EXPECT_EQ(call("POST", "/api/camera/start").status, 200);
        const auto started = call("POST", "/api/camera/recording/start");
        EXPECT_EQ(started.status, 200) << started.body;
        const auto name = std::string(boost::json::parse(started.body).at("filename").as_string());
        EXPECT_TRUE(test::eventually(
            [&] {
                std::error_code ec;
                return fs::file_size(recordings() / name, ec) > 20'000 && !ec;
            },
            seconds(30)));
        return name;
    }
    // Waits until the recordings list shows the running recording 4 s old: at least three seconds
    // of recording, as the listing counts whole seconds from a start stamp that drops its fraction.
    bool listed_as_running_four_seconds() const {
        return test::eventually(
            [&] {
                const auto listed = boost::json::parse(call("GET", "/api/camera/recordings").body);
                const auto& page = listed.at("recordings").as_array();  // empty until the muxer writes
                if (page.empty()) return false;
                const auto* elapsed = page.front().as_object().if_contains("elapsed_s");
                return elapsed != nullptr && elapsed->to_number<int>() >= 4;
            },
            seconds(30));
    }
    std::size_t logged(std::string_view text) const { return server_->times_logged(text); }

    test::TempDir data_;
    test::RtpReceiver wire_;
    test::RtpReceiver mirror_;
    std::optional<test::ServerProcess> server_;
};

TEST_F(RecordingBinaryTest, ARecordingIsAnH264FileWithItsSidecarAndTheStreamGoesOn) {
    const test::FakeHelpers fakes({"df"});
    fakes.set_stdout("df", "1B-blocks Avail\n1000000000 103809024\n");
    run();
    ASSERT_EQ(call("POST", "/api/camera/start").status, 200);
    ASSERT_TRUE(wire_.wait_datagram());

    const auto full = call("POST", "/api/camera/recording/start");
    EXPECT_EQ(full.status, 507);
    EXPECT_EQ(full.body, R"x({"error":"Insufficient disk space for recording (99MB available, 100MB required)"})x");
    fakes.set_stdout("df", "1B-blocks Avail\n1000000000 104857600\n");
    const auto started = call("POST", "/api/camera/recording/start");
    ASSERT_EQ(started.status, 200) << started.body;
    const auto name = std::string(boost::json::parse(started.body).at("filename").as_string());
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.\d{3}\.mkv)"))) << name;
    const auto file = recordings() / name;
    const auto sidecar = recordings() / (name.substr(0, name.size() - 4) + ".meta.json");
    const auto meta = boost::json::parse(test::read_file(sidecar)).as_object();
    EXPECT_EQ(keys_of(meta), (std::vector<std::string>{"brix_server_version", "camera", "image_version",
                                                       "recording_file", "schema", "started_at", "variant"}));
    EXPECT_EQ(keys_of(meta.at("camera").as_object()),
              (std::vector<std::string>{"bitrate", "camera_type", "destination_host", "destination_port",
                                        "encoder_codec", "framerate", "keyframe_interval", "osd_enabled", "protocol",
                                        "recording_prefix", "resolution_height", "resolution_width"}));
    EXPECT_EQ(status().at("recording_filename"), name.c_str());

    ASSERT_TRUE(listed_as_running_four_seconds());
    const auto stopped = call("POST", "/api/camera/recording/stop");
    EXPECT_EQ(stopped.body, R"({"filename":")" + name + R"(","status":"stopped"})");
    const auto done = boost::json::parse(test::read_file(sidecar)).as_object();
    EXPECT_EQ(keys_of(done), (std::vector<std::string>{"brix_server_version", "camera", "duration_s",
                                                       "final_size_bytes", "image_version", "recording_file", "schema",
                                                       "started_at", "stop_reason", "stopped_at", "variant"}));
    EXPECT_EQ(done.at("final_size_bytes").to_number<std::uintmax_t>(), fs::file_size(file));
    const auto probed = test::probe_video(file);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codec, "h264");
    EXPECT_EQ(probed->width, 320);
    ASSERT_TRUE(probed->duration_s);
    EXPECT_GE(*probed->duration_s, 2.5);
    EXPECT_LE(*probed->duration_s, 15.0);
    wire_.drain();
    EXPECT_TRUE(wire_.wait_datagram());

    {
        const test::ReadOnlyDir read_only(recordings());
        ASSERT_TRUE(read_only.refuses_files());
        const auto refused = call("POST", "/api/camera/recording/start");
        EXPECT_EQ(refused.status, 400);
        EXPECT_TRUE(refused.body.starts_with(R"({"error":"Recordings dir not writable: )")) << refused.body;
        EXPECT_EQ(status().at("running"), true);
        wire_.drain();
        EXPECT_TRUE(wire_.wait_datagram());
    }
    EXPECT_EQ(server_->stop(SIGTERM), 0);
}

TEST_F(RecordingBinaryTest, AnInterruptFinishesTheRecordingAndTheNextRunListsItsDuration) {
    run();
    ASSERT_EQ(call("POST", "/api/camera/start").status, 200);
    const auto started = call("POST", "/api/camera/recording/start");
    ASSERT_EQ(started.status, 200) << started.body;
    const auto name = std::string(boost::json::parse(started.body).at("filename").as_string());
    const auto file = recordings() / name;
    ASSERT_TRUE(listed_as_running_four_seconds());
    EXPECT_EQ(server_->stop(SIGINT), 0);
    EXPECT_EQ(logged("shutdown: stopping active recording to flush MKV"), 1U);

    run();
    const auto listed = boost::json::parse(call("GET", "/api/camera/recordings").body);
    const auto& page = listed.at("recordings").as_array();
    ASSERT_EQ(page.size(), 1U) << listed;
    const auto& entry = page.front().as_object();
    EXPECT_EQ(entry.at("filename"), name.c_str());
    EXPECT_EQ(entry.at("stop_reason"), "shutdown");
    ASSERT_TRUE(entry.contains("duration_s")) << entry;
    const auto duration = entry.at("duration_s").to_number<double>();
    EXPECT_GE(duration, 3);
    const auto probed = test::probe_video(file);
    ASSERT_TRUE(probed);
    ASSERT_TRUE(probed->duration_s);
    EXPECT_NEAR(*probed->duration_s, duration, 1.0);
    EXPECT_EQ(server_->stop(SIGTERM), 0);
}

TEST_F(RecordingBinaryTest, TheLiveHlsStreamPlaysThroughTheTokenUrlAlone) {
    const auto hls = sysroot() / "var/lib/brix/hls";
    run({"ZUB_CAMERA_LEGACY_HLS_PREVIEW=1", "ZUB_HLS_DIR=" + hls.string()});
    ASSERT_EQ(call("POST", "/api/camera/start").status, 200);
    ASSERT_TRUE(test::eventually(
        [&] {
            std::error_code ec;
            return fs::exists(hls / "segment00002.ts", ec);
        },
        seconds(30)))
        << server_->stderr_text();
    const auto minted = call("POST", "/api/camera/hls-token");
    ASSERT_EQ(minted.status, 200);
    const auto token = std::string(boost::json::parse(minted.body).at("stream_token").as_string());

    const auto url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/hls/stream.m3u8?stream_token=" + token;
    const auto probed = test::probe_video(fs::path(url));
    ASSERT_TRUE(probed) << test::http_call(server_->port(), {.target = "/hls/stream.m3u8?stream_token=" + token}).body;
    EXPECT_EQ(probed->codec, "h264");
    EXPECT_EQ(probed->width, 320);
    // Without the token the same playlist is refused.
    EXPECT_EQ(test::http_call(server_->port(), {.target = "/hls/stream.m3u8"}).status, 401);
    EXPECT_EQ(server_->stop(SIGTERM), 0);
}

// A player reloads the playlist at the address it was given: past the token's own lifetime the
// session that minted it keeps the playback going.
TEST_F(RecordingBinaryTest, HlsPlaysOnPastTheStreamTokensLifetime) {
    const auto hls = sysroot() / "var/lib/brix/hls";
    run({"ZUB_CAMERA_LEGACY_HLS_PREVIEW=1", "ZUB_HLS_DIR=" + hls.string(), "ZUB_STREAM_TOKEN_TTL_SECS=60"});
    ASSERT_EQ(call("POST", "/api/camera/start").status, 200);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(hls / "stream.m3u8"); }, seconds(30)))
        << server_->stderr_text();
    const auto minted = call("POST", "/api/camera/hls-token");
    ASSERT_EQ(minted.status, 200);
    ASSERT_EQ(boost::json::parse(minted.body).at("expires_in"), 60);
    const auto token = std::string(boost::json::parse(minted.body).at("stream_token").as_string());

    const auto url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/hls/stream.m3u8?stream_token=" + token;
    const auto lapses = std::chrono::steady_clock::now() + seconds(60);
    // ffmpeg plays for as long as it is let: without the session's renewal its reloads of the
    // playlist are refused from the token's 60 s on, and it stops there.
    const auto copy = data_ / "played.ts";
    std::optional<std::expected<services::ProcessOutput, services::ProcessError>> played;
    std::jthread player([&] {
        played = services::run_with_timeout(services::Command{.program = "ffmpeg",
                                                              .args = {"-nostdin", "-v", "warning", "-i", url, "-c",
                                                                       "copy", "-f", "mpegts", copy.string()},
                                                              .env = std::nullopt,
                                                              .stdin_mode = services::Command::Stdin::kNull},
                                            std::chrono::seconds(95));
    });
    const auto copied = [&] {
        std::error_code ec;
        const auto size = fs::file_size(copy, ec);
        return ec ? 0 : size;
    };
    ASSERT_TRUE(test::eventually([&] { return std::chrono::steady_clock::now() >= lapses; }, seconds(70)));
    const auto at_lapse = copied();
    EXPECT_GT(at_lapse, 0U);
    // Segments go on arriving well past the lapse.
    EXPECT_TRUE(test::eventually(
        [&] { return std::chrono::steady_clock::now() >= lapses + seconds(20) && copied() > at_lapse; }, seconds(40)));
    player.join();
    ASSERT_TRUE(played);
    // Still playing when it was stopped.
    EXPECT_FALSE(*played) << (*played)->stderr_bytes;

    // The same address stops playing once its user signs out.
    EXPECT_EQ(call("POST", "/api/auth/logout").status, 204);
    EXPECT_EQ(test::http_call(server_->port(), {.target = "/hls/stream.m3u8?stream_token=" + token}).status, 401);
    EXPECT_EQ(server_->stop(SIGTERM), 0);
}

TEST_F(RecordingBinaryTest, ArmingRecordsAndTheDisarmStopsOnlyThatRecording) {
    const auto link_port = test::free_udp_port();
    store("UPDATE camera_config SET record_on_arm = 1 WHERE id = 1");
    store("UPDATE telemetry_config SET enabled = 1, connection_type = 'udp', udp_bind_port = " +
          std::to_string(link_port) + " WHERE id = 1");
    run();
    ASSERT_EQ(call("POST", "/api/camera/start").status, 200);

    test::UdpPeer fc;
    const auto beat = [&](bool armed) {
        fc.send_to(link_port, test::heartbeat(2, 3, armed ? test::kArmed : 0, 5, {.sys = 1, .comp = 1}));
    };
    // Disarmed first: the link latches the flight controller and the first state is no change.
    std::optional<telemetry::mavlink::MavlinkFrame> request;
    for (int i = 0; i < 20 && !request; ++i) {
        beat(false);
        request = fc.wait_frame(test::is_version_request, milliseconds(500));
    }
    ASSERT_TRUE(request) << server_->stderr_text();
    // Heartbeats repeat as a flight controller's do; only a change of state counts.
    const auto hold = [&](bool armed, const std::function<bool()>& until) {
        return test::eventually(
            [&] {
                beat(armed);
                return until();
            },
            seconds(30));
    };
    const auto recording_name = [&] {
        const auto s = status();
        return s.at("recording") == true ? std::string(s.at("recording_filename").as_string()) : std::string();
    };

    ASSERT_TRUE(hold(true, [&] { return !recording_name().empty(); })) << server_->stderr_text();
    const auto first = recording_name();
    ASSERT_TRUE(hold(false, [&] { return recording_name().empty(); })) << server_->stderr_text();
    EXPECT_EQ(logged("auto-record: FC armed, starting recording"), 1U);
    EXPECT_EQ(logged("auto-record: FC disarmed, stopping recording"), 1U);
    EXPECT_TRUE(
        test::read_file(recordings() / (first.substr(0, first.size() - 4) + ".meta.json")).contains("stopped_at"));

    // Armed again; that recording is stopped by hand and another started by hand: the disarm
    // leaves the operator's.
    ASSERT_TRUE(hold(true, [&] { return !recording_name().empty(); }));
    ASSERT_EQ(call("POST", "/api/camera/recording/stop").status, 200);
    const auto by_hand = call("POST", "/api/camera/recording/start");
    ASSERT_EQ(by_hand.status, 200) << by_hand.body;
    const auto manual = std::string(boost::json::parse(by_hand.body).at("filename").as_string());
    ASSERT_TRUE(hold(false, [&] { return logged("was not started on arming, leaving it") == 1; }))
        << server_->stderr_text();
    EXPECT_EQ(recording_name(), manual);
    EXPECT_EQ(logged("auto-record: FC disarmed, stopping recording"), 1U);

    // With the pipeline stopped, an arming is refused once and not retried.
    ASSERT_EQ(call("POST", "/api/camera/stop").status, 200);
    ASSERT_TRUE(hold(true, [&] { return logged("auto-record start failed: Camera is not running") == 1; }));
    beat(true);
    EXPECT_EQ(server_->stop(SIGTERM), 0);
    EXPECT_EQ(logged("auto-record start failed: Camera is not running"), 1U);
}

// Whether the process with the pid and start time has ended.
bool gone(pid_t pid, std::uint64_t start_time) {
    return camera::live_start_time(pid) != start_time;
}

TEST_F(RecordingBinaryTest, AKilledServerTakesItsPipelineWithItAndTheNextOneFinishesTheRecording) {
    run();
    const auto name = record_a_while();
    const auto record = camera::load_pipeline_record(pipeline_record());
    const auto recorder = camera::load_pipeline_record(recording_record());
    ASSERT_TRUE(record && recorder);
    EXPECT_EQ(recorder->recording_path, (recordings() / name).string());
    ASSERT_FALSE(gone(record->pid, record->start_time));
    ASSERT_FALSE(gone(recorder->pid, recorder->start_time));

    EXPECT_EQ(server_->stop(SIGKILL), std::nullopt);
    EXPECT_TRUE(test::eventually(
        [&] { return gone(record->pid, record->start_time) && gone(recorder->pid, recorder->start_time); },
        seconds(10)));
    EXPECT_FALSE(sidecar_of(name).contains("stop_reason"));

    run();
    EXPECT_EQ(sidecar_of(name).at("stop_reason"), "pipeline_exit");
    EXPECT_FALSE(fs::exists(pipeline_record()));
    EXPECT_FALSE(fs::exists(recording_record()));
    EXPECT_EQ(status().at("running"), false);
    EXPECT_EQ(logged("ended pipeline"), 0U);
    EXPECT_EQ(server_->stop(SIGTERM), 0);
}

TEST_F(RecordingBinaryTest, ARestartedServerEndsThePipelineAnEarlierRunLeftAndFinishesItsSidecar) {
    // A pipeline as an earlier server left it: recording, with its sidecar and the pipeline record.
    fs::create_directories(recordings());
    const auto file = recordings() / "left.mkv";
    auto left = process::ChildProcess::start(
        services::Command{.program = "gst-launch-1.0",
                          .args = {"-e", "videotestsrc", "is-live=true", "!", "video/x-raw,width=320,height=240", "!",
                                   "x264enc", "tune=zerolatency", "!", "h264parse", "!", "matroskamux", "!", "filesink",
                                   "location=" + file.string()},
                          .env = std::nullopt},
        {"test-left-gst", "brix_server::test_child", "left", 16});
    ASSERT_TRUE(left) << left.error().message;
    auto& child = **left;
    camera::write_recording_meta(file, camera::recording_meta(Paths(sysroot()), file, camera::CameraConfig::factory(),
                                                              true, std::chrono::system_clock::now()));
    ASSERT_TRUE(test::eventually(
        [&] {
            std::error_code ec;
            return fs::file_size(file, ec) > 20'000 && !ec;
        },
        seconds(30)));
    const auto start_time = camera::live_start_time(child.pid());
    ASSERT_TRUE(start_time);
    const auto started_at = std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The wall clock has stepped since that recording began: a year is not what the file holds.
    camera::save_pipeline_record(recording_record(), {.pid = child.pid(),
                                                      .start_time = *start_time,
                                                      .recording_path = file.string(),
                                                      .recording_started_at = started_at.count() - 365 * 86400,
                                                      .stop_reason = std::nullopt});

    run();
    // Interrupted, so it finished the file and ended by itself.
    ASSERT_TRUE(test::eventually([&] { return !child.alive(); }, seconds(10)));
    EXPECT_EQ(child.exit_status()->code, 0);
    EXPECT_EQ(logged("ended recording pipeline " + std::to_string(child.pid()) + " that an earlier run left running"),
              1U);
    const auto meta = sidecar_of("left.mkv");
    EXPECT_EQ(meta.at("stop_reason"), "server_restart");
    EXPECT_EQ(meta.at("final_size_bytes").to_number<std::uintmax_t>(), fs::file_size(file));
    const auto probed = test::probe_video(file);
    ASSERT_TRUE(probed && probed->duration_s);
    // Whole seconds of what the file holds.
    EXPECT_NEAR(meta.at("duration_s").to_number<double>(), *probed->duration_s, 1.0);
    EXPECT_FALSE(fs::exists(recording_record()));
    EXPECT_EQ(server_->stop(SIGTERM), 0);
}

// Each way the pipeline ends under a recording finishes its file and sidecar, with its own reason:
// the listing's duration is what ffprobe reads in the file.
TEST_F(RecordingBinaryTest, EveryRoadThatEndsThePipelineFinishesItsRecording) {
    run();
    const auto changed_config = [&] {
        auto config = boost::json::parse(call("GET", "/api/camera/config").body).as_object();
        config["bitrate"] = config.at("bitrate").to_number<std::int64_t>() == 800000 ? 900000 : 800000;
        return call("PUT", "/api/camera/config", boost::json::serialize(config));
    };
    const auto backup = call("POST", "/api/backup/create");
    ASSERT_EQ(backup.status, 201) << backup.body;
    const auto backup_name = std::string(boost::json::parse(backup.body).at("filename").as_string());
    struct Road {
        const char* stop_reason;
        std::function<test::HttpReply()> end;
    };
    const Road roads[] = {
        {"camera_stop", [&] { return call("POST", "/api/camera/stop"); }},
        {"restart", [&] { return call("POST", "/api/camera/restart"); }},
        {"config_change", changed_config},
        {"restore", [&] { return call("POST", "/api/backup/restore", R"({"filename":")" + backup_name + R"("})"); }},
    };
    for (const auto& road : roads) {
        const auto name = record_a_while();
        const auto ended = road.end();
        ASSERT_EQ(ended.status, 200) << road.stop_reason << ": " << ended.body;
        // A configuration change goes on recording in a new file, which a recording stop ends.
        if (status().at("recording") == true) {
            ASSERT_EQ(call("POST", "/api/camera/recording/stop").status, 200);
        }
        ASSERT_EQ(call("POST", "/api/camera/stop").status, 200);

        EXPECT_EQ(sidecar_of(name).at("stop_reason"), road.stop_reason);
        const auto listed = boost::json::parse(call("GET", "/api/camera/recordings").body);
        const auto& page = listed.at("recordings").as_array();
        const auto entry = std::ranges::find_if(page, [&](const auto& e) { return e.at("filename") == name.c_str(); });
        ASSERT_NE(entry, page.end()) << listed;
        EXPECT_EQ(entry->at("stop_reason"), road.stop_reason);
        ASSERT_TRUE(entry->as_object().contains("duration_s")) << *entry;
        const auto probed = test::probe_video(recordings() / name);
        ASSERT_TRUE(probed && probed->duration_s) << road.stop_reason;
        // The listing counts whole seconds between stamps that drop their fractions, up to a second
        // off; the file may also hold a few frames the muxer had before the start stamp.
        EXPECT_NEAR(*probed->duration_s, entry->at("duration_s").to_number<double>(), 1.5) << road.stop_reason;
    }
    EXPECT_EQ(server_->stop(SIGTERM), 0);
}

// The recordings directory on a 112 MiB file system of the test's own (a tmpfs in a mount
// namespace that only this test's thread and the server it starts see).
TEST_F(RecordingBinaryTest, ARecordingThatFillsItsFileSystemStopsAsDiskFullAndLiveVideoGoesOn) {
    const auto skipped = test::on_small_file_system(recordings(), 112ULL << 20, [&] {
        run();
        const auto name = record_a_while();
        {
            std::ofstream filler(recordings() / "filler.bin", std::ios::binary);
            const std::string block(1024 * 1024, 'x');
            for (int i = 0; i < 16; ++i) filler << block;
        }
        ASSERT_TRUE(test::eventually([&] { return status().at("recording") == false; }, seconds(30)))
            << server_->stderr_text();
        const auto meta = sidecar_of(name);
        EXPECT_EQ(meta.at("stop_reason"), "disk_full");
        EXPECT_EQ(meta.at("final_size_bytes").to_number<std::uintmax_t>(), fs::file_size(recordings() / name));
        EXPECT_EQ(logged("Recording " + name + " stopped: "), 1U);
        const auto alerts = boost::json::parse(call("GET", "/api/system/alerts").body).at("alerts").as_array();
        const auto disk_stop = std::ranges::find_if(
            alerts, [](const auto& alert) { return alert.at("code") == "recording_auto_stopped_disk"; });
        ASSERT_NE(disk_stop, alerts.end()) << alerts;
        EXPECT_EQ(disk_stop->at("message"),
                  "Recording was auto-stopped 0 min ago \u2014 disk free fell below the 100 MiB floor. The clip was "
                  "finalised safely; free some space and start a new recording when ready.");
        // The live pipeline was never restarted: it runs on and sends.
        EXPECT_TRUE(test::eventually([&] { return status().at("running") == true; }, seconds(30)));
        wire_.drain();
        EXPECT_TRUE(wire_.wait_datagram());
        EXPECT_EQ(server_->stop(SIGTERM), 0);
    });
    if (!skipped.empty()) GTEST_SKIP() << skipped;

    const auto database = test::open_migrated_database(data_ / "zub.db");
    auto db = database->lock();
    SQLite::Statement q(*db,
                        "SELECT COUNT(*) FROM system_logs WHERE level = 'warn' AND source = 'camera' AND "
                        "message LIKE 'Recording % stopped: %MB left in the recordings directory, 100MB required'");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt(), 1);
}

// Another writer takes the recordings' file system (a tmpfs of the test's own) to its last byte at
// once: the recording ends cut short, the live RTP goes on as one stream without a gap of a
// second, and once space is back the clip's sidecar is finished with the disk's reason.
TEST_F(RecordingBinaryTest, AFileSystemFilledByAnotherWriterEndsOnlyTheRecording) {
    const auto skipped = test::on_small_file_system(recordings(), 112ULL << 20, [&] {
        run();
        const auto name = record_a_while();
        wire_.drain();
        const auto first = wire_.wait_datagram();
        ASSERT_TRUE(first);
        {
            std::ofstream filler(recordings() / "filler.bin", std::ios::binary);
            const std::string block(1024 * 1024, 'x');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            }
        }
        // Every datagram within a second of the one before, from one source, until the
        // recording has ended and a few seconds past.
        std::optional<std::chrono::steady_clock::time_point> ended;
        while (!ended || std::chrono::steady_clock::now() - *ended < seconds(3)) {
            const auto next = wire_.wait_datagram(milliseconds(1000));
            ASSERT_TRUE(next) << "a gap of a second in the live stream";
            EXPECT_EQ(test::rtp_ssrc(*next), test::rtp_ssrc(*first));
            if (!ended && status().at("recording") == false) ended = std::chrono::steady_clock::now();
        }
        EXPECT_EQ(status().at("running"), true);
        const auto alerts = boost::json::parse(call("GET", "/api/system/alerts").body).at("alerts").as_array();
        const auto has = [&](const char* code) {
            return std::ranges::any_of(alerts, [&](const auto& alert) { return alert.at("code") == code; });
        };
        EXPECT_TRUE(has("recording_interrupted")) << alerts;
        EXPECT_FALSE(has("recording_auto_stopped_disk")) << alerts;

        // Space back: the sidecar is finished by the watch, its duration what the file holds.
        fs::remove(recordings() / "filler.bin");
        ASSERT_TRUE(test::eventually([&] { return sidecar_of(name).contains("stop_reason"); }, seconds(20)))
            << server_->stderr_text();
        const auto meta = sidecar_of(name);
        EXPECT_EQ(meta.at("stop_reason"), "disk_write_failed");
        EXPECT_EQ(meta.at("final_size_bytes").to_number<std::uintmax_t>(), fs::file_size(recordings() / name));
        // Written again whole: the container has its duration, the frames recorded before the cut.
        const auto probed = test::probe_video(recordings() / name);
        ASSERT_TRUE(probed && probed->duration_s);
        EXPECT_NEAR(*probed->duration_s, meta.at("duration_s").to_number<double>(), 1.5);
        const auto decoded = test::decode_frames(recordings() / name, 320, 240);
        ASSERT_TRUE(decoded);
        EXPECT_GE(decoded->key_frames, 1);
        EXPECT_FALSE(fs::exists(recordings() / (name + ".repair")));
        EXPECT_EQ(server_->stop(SIGTERM), 0);
    });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace brix
