// Every network output of the camera received as a ground station receives it, by programs no one
// here wrote: GStreamer's own RTP receiver, ffmpeg reading the stream's SDP file, Debian's
// srt-live-transmit, a player's reads of the server's /hls route, and the recording read back
// from its file. ffprobe decodes what came: an output passes when its pictures of the configured
// size number the frame rate times the seconds received and its key frames the seconds over the
// key frame interval, each within a second's slack; a picture split at its slices counts more.
// Each test starts its pipeline once and listens a few seconds; every stream stays on loopback,
// at ports that were free a moment ago.
#include "services/camera/camera_service.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>
#include <boost/json/parse.hpp>

#include "services/camera/media/recording.hpp"
#include "services/camera/pipeline/stream_description.hpp"
#include "support/app_fixture.hpp"
#include "support/camera_test_pattern.hpp"
#include "support/eventually.hpp"
#include "support/manual_clock.hpp"
#include "support/media_probe.hpp"
#include "support/rtp_receiver.hpp"
#include "support/rtsp_camera.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"
#include "support/udp_port_table.hpp"

namespace brix::camera {
namespace {

using namespace std::chrono_literals;

using Seconds = std::chrono::duration<double>;

// How long a receiver listens: several key frames of the test pattern (one a second) and of the
// RTSP camera (three a second, four slices a picture). The SRT caller's time runs from its start,
// an RTP receiver's from the first bytes it wrote.
constexpr int kListenSeconds = 6;
constexpr std::chrono::seconds kReceiveWindow{4};
// The RTSP camera's own key frames: one every ten frames at 30 frames a second.
constexpr double kCameraKeyFramesPerSecond = 3.0;

// The receiver's standard output once it has ended by itself.
std::string run_receiver(const std::string& program, std::vector<std::string> args) {
    const auto run = services::run_with_timeout(services::Command{.program = program,
                                                                  .args = std::move(args),
                                                                  .env = std::nullopt,
                                                                  .stdin_mode = services::Command::Stdin::kNull},
                                                60s);
    EXPECT_TRUE(run) << run.error().message;
    return run ? run->stdout_bytes : "";
}

// Whether a socket holds the UDP port: a receiver or a listener that is ready.
bool port_held(std::int32_t port) {
    return test::udp_port_held(static_cast<std::uint16_t>(port));
}

// A receiver program at the port, once it holds the port.
services::Child start_receiver(const std::string& program, std::vector<std::string> args, std::int32_t port) {
    auto receiver = services::spawn(services::Command{.program = program,
                                                      .args = std::move(args),
                                                      .env = std::nullopt,
                                                      .stdin_mode = services::Command::Stdin::kNull});
    EXPECT_TRUE(receiver) << receiver.error().message;
    if (!receiver) return {};
    EXPECT_TRUE(test::eventually([&] { return port_held(port); }, 60s));
    return std::move(*receiver);
}

// GStreamer's RTP receiver at the port, writing the H.264 it depayloads into a transport stream,
// which keeps the time stamps. With FEC the stream is RED (payload type 121) around the video
// (96) and ULPFEC (122): the receiver takes the video out of RED and drops the correction
// packets.
services::Child start_rtp_receiver(std::int32_t port, bool fec, const std::filesystem::path& into) {
    std::vector<std::string> args{"-e", "udpsrc", fmt::format("port={}", port),
                                  "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96"};
    if (fec) {
        for (const char* arg : {"!", "rtpreddec", "pt=121", "!", "rtpptdemux", "ignored-payload-types=<122>"})
            args.emplace_back(arg);
    }
    for (const char* arg : {"!", "rtpjitterbuffer", "!", "rtph264depay", "!", "mpegtsmux", "!", "filesink"})
        args.emplace_back(arg);
    args.push_back("location=" + into.string());
    return start_receiver("gst-launch-1.0", std::move(args), port);
}

// ffmpeg reading the server's SDP file of the configuration, copying the stream it receives into
// a transport stream.
services::Child start_sdp_receiver(const CameraConfig& config, const std::filesystem::path& into) {
    const auto sdp = into.parent_path() / "stream.sdp";
    std::ofstream(sdp, std::ios::binary) << build_stream_sdp(config, 1);
    return start_receiver("ffmpeg",
                          {"-nostdin", "-v", "error", "-y", "-protocol_whitelist", "file,udp,rtp", "-i", sdp.string(),
                           "-c", "copy", "-f", "mpegts", into.string()},
                          config.destination_port);
}

// Ends the receiver as a player's stop does: the interrupt becomes end-of-stream, which
// finishes the file.
void stop_receiver(services::Child receiver) {
    ::kill(receiver.pid(), SIGINT);
    const auto ended = services::wait_with_timeout(std::move(receiver), 60s);
    EXPECT_TRUE(ended) << ended.error().message;
}

// srt-live-transmit calling the device's listener for the listening time: the transport stream
// as it arrived.
void receive_srt(const CameraConfig& config, const std::filesystem::path& into) {
    auto uri = fmt::format("srt://127.0.0.1:{}?mode=caller&latency={}", config.destination_port, config.srt_latency);
    if (config.srt_passphrase) uri += fmt::format("&passphrase={}&pbkeylen=16", *config.srt_passphrase);
    std::ofstream(into, std::ios::binary)
        << run_receiver("srt-live-transmit", {"-q", fmt::format("-t:{}", kListenSeconds), uri, "file://con"});
}

// The URI lines of an HLS playlist: those neither empty nor a tag.
std::vector<std::string> segment_uris(const std::string& playlist) {
    std::vector<std::string> uris;
    std::istringstream lines(playlist);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && !line.starts_with('#')) uris.push_back(line);
    }
    return uris;
}

// What ffprobe decodes of the file, against the time its own stamps span: the frame rate's
// pictures (a leaky branch drops some on a loaded machine; hardly one more, as a picture split at
// its slices decodes as several) and key_frames_per_second key frames, within one and a half.
// The span covers at least the fewest seconds the receiver listened, so a stream that stopped
// decoding part way fails. Written to the test's record.
void expect_decodable(const std::filesystem::path& received, const CameraConfig& config, double key_frames_per_second,
                      Seconds fewest) {
    const auto decoded = test::decode_frames(received, config.resolution_width, config.resolution_height);
    ASSERT_TRUE(decoded) << "ffprobe cannot read " << received;
    const double rate = config.framerate;
    // The last frame lasts a frame's time too.
    const double span = decoded->span_s + 1.0 / rate;
    testing::Test::RecordProperty("frames", decoded->frames);
    testing::Test::RecordProperty("key_frames", decoded->key_frames);
    testing::Test::RecordProperty("seconds", fmt::format("{:.2f}", span));
    EXPECT_GE(span, fewest.count());
    EXPECT_LE(decoded->frames, rate * span + 1.5) << span << " s";
    EXPECT_GE(decoded->frames, rate * span * 0.75) << span << " s";
    EXPECT_LE(decoded->key_frames, key_frames_per_second * span + 1.5) << span << " s";
    EXPECT_GE(decoded->key_frames, key_frames_per_second * span - 1.5) << span << " s";
}

// The configured key frames a second.
double configured_key_frames(const CameraConfig& config) {
    return 1.0 / config.keyframe_interval;
}

// Which program receives an RTP output.
enum class RtpReceiverProgram { kGStreamer, kFfmpegOnTheSdp };

// The camera service running the test pattern (or the test's RTSP camera) to the test's ports.
class ReceivedOutputs : public testing::Test {
protected:
    ReceivedOutputs() : camera_(clock_, Paths(root_.path()), encoders_) {}

    // The outputs of the device's default configuration, the preview mirror included; the wire
    // receiver's port or the SRT listener's.
    CameraConfig config() const { return test::test_pattern_config(test::free_udp_port()); }

    // The passthrough of an H.264 camera, at the size it sends.
    CameraConfig passthrough() {
        auto config = this->config();
        config.camera_type = "rtsp";
        config.rtsp_url = camera_peer_.emplace("h264").url();
        config.rtsp_passthrough = true;
        return config;
    }

    void start(const CameraConfig& config) {
        const auto held = camera_.lock_lifecycle();
        const auto started = camera_.start(held, config);
        ASSERT_TRUE(started) << started.error();
    }

    // Starts the configuration, receives its wire output as its protocol asks and judges it;
    // `meanwhile` runs once the first bytes came, and the receiver listens on past it.
    void expect_received(const CameraConfig& config, double key_frames_per_second,
                         RtpReceiverProgram program = RtpReceiverProgram::kGStreamer,
                         const std::function<void()>& meanwhile = {}) {
        const auto received = root_ / "received";
        Seconds seconds{};
        if (config.protocol == "srt") {
            ASSERT_NO_FATAL_FAILURE(start(config));
            // The caller's window runs from its start: it calls once the listener has its port.
            EXPECT_TRUE(test::eventually([&] { return port_held(config.destination_port); }, 60s));
            receive_srt(config, received);
            // The caller connects within a second or two of its start.
            seconds = std::chrono::seconds(kListenSeconds - 2);
        } else {
            auto receiver = program == RtpReceiverProgram::kGStreamer
                                ? start_rtp_receiver(config.destination_port, config.fec_enabled, received)
                                : start_sdp_receiver(config, received);
            ASSERT_NO_FATAL_FAILURE(start(config));
            // A few seconds from the first bytes, however slowly a loaded machine starts the two.
            std::optional<std::chrono::steady_clock::time_point> first_bytes;
            std::optional<std::chrono::steady_clock::time_point> listened_past;
            EXPECT_TRUE(test::eventually(
                [&] {
                    std::error_code ec;
                    if (!first_bytes && std::filesystem::file_size(received, ec) > 0 && !ec) {
                        first_bytes = std::chrono::steady_clock::now();
                        if (meanwhile) meanwhile();
                        listened_past = std::chrono::steady_clock::now();
                    }
                    return listened_past && std::chrono::steady_clock::now() - *listened_past >= kReceiveWindow;
                },
                60s));
            stop_receiver(std::move(receiver));
            // A receiver's file shows its first bytes only once its buffer is written out.
            if (first_bytes) seconds = std::chrono::steady_clock::now() - *first_bytes - 1.5s;
        }
        EXPECT_TRUE(camera_.stop(kStopCamera));
        expect_decodable(received, config, key_frames_per_second, seconds);
    }

    test::MirrorPort mirror_;  // read as the service is built
    test::ManualClock clock_;
    test::TempDir root_;
    EncoderProbe encoders_{Paths(root_.path())};
    CameraService camera_;
    std::optional<test::RtspCamera> camera_peer_;
};

TEST_F(ReceivedOutputs, RtpOverUdpAsGStreamerAndFfmpegOnTheSdpReceiveIt) {
    for (const auto program : {RtpReceiverProgram::kGStreamer, RtpReceiverProgram::kFfmpegOnTheSdp}) {
        SCOPED_TRACE(program == RtpReceiverProgram::kGStreamer ? "GStreamer" : "ffmpeg");
        const auto config = this->config();
        expect_received(config, configured_key_frames(config), program);
    }
}

TEST_F(ReceivedOutputs, RtpOverUdpWithFec) {
    auto config = this->config();
    config.fec_enabled = true;
    config.fec_percentage = 50;
    expect_received(config, configured_key_frames(config));
}

TEST_F(ReceivedOutputs, Srt) {
    auto config = this->config();
    config.protocol = "srt";
    expect_received(config, configured_key_frames(config));
}

TEST_F(ReceivedOutputs, SrtWithAPassphrase) {
    auto config = this->config();
    config.protocol = "srt";
    config.srt_passphrase = "correct-horse-42";
    expect_received(config, configured_key_frames(config));
}

TEST_F(ReceivedOutputs, RtspPassthroughOfAMultiSliceCameraOverUdp) {
    for (const auto program : {RtpReceiverProgram::kGStreamer, RtpReceiverProgram::kFfmpegOnTheSdp}) {
        SCOPED_TRACE(program == RtpReceiverProgram::kGStreamer ? "GStreamer" : "ffmpeg");
        expect_received(passthrough(), kCameraKeyFramesPerSecond, program);
    }
}

TEST_F(ReceivedOutputs, RtspPassthroughOverSrt) {
    auto config = passthrough();
    config.protocol = "srt";
    expect_received(config, kCameraKeyFramesPerSecond);
}

// A recording started and stopped while a ground station receives: the live stream goes on as
// one stream (a receiver of the SDP stops decoding at a new one), and the clip holds what was
// recorded.
TEST_F(ReceivedOutputs, ARecordingsStartAndStopLeaveTheLiveStreamWhole) {
    for (const auto program : {RtpReceiverProgram::kGStreamer, RtpReceiverProgram::kFfmpegOnTheSdp}) {
        SCOPED_TRACE(program == RtpReceiverProgram::kGStreamer ? "GStreamer" : "ffmpeg");
        const auto config = this->config();
        std::optional<std::string> name;
        expect_received(config, configured_key_frames(config), program, [&] {
            const auto started = camera_.start_recording(config);
            ASSERT_TRUE(started) << started.error();
            name = *started;
            const auto file = root_ / "var/lib/brix/recordings" / *name;
            EXPECT_TRUE(test::eventually(
                [&] {
                    std::error_code ec;
                    return std::filesystem::file_size(file, ec) > 100'000 && !ec;
                },
                60s));
            EXPECT_EQ(camera_.stop_recording(), name);
        });
        ASSERT_TRUE(name);
        const auto decoded = test::decode_frames(root_ / "var/lib/brix/recordings" / *name, config.resolution_width,
                                                 config.resolution_height);
        ASSERT_TRUE(decoded);
        EXPECT_GE(decoded->key_frames, 1);
        EXPECT_GE(decoded->frames, config.framerate);
    }
}

// A configuration change that restarts the live pipeline while a ground station receives: the
// restarted pipeline goes on with the stream (its source, sequence numbers and time stamps), so
// a receiver of the SDP decodes on past the pause.
TEST_F(ReceivedOutputs, AConfigurationChangeThatRestartsThePipelineLeavesTheStreamOne) {
    for (const auto program : {RtpReceiverProgram::kGStreamer, RtpReceiverProgram::kFfmpegOnTheSdp}) {
        SCOPED_TRACE(program == RtpReceiverProgram::kGStreamer ? "GStreamer" : "ffmpeg");
        const auto config = this->config();
        expect_received(config, configured_key_frames(config), program, [&] {
            auto slower = config;
            slower.bitrate = 400000;
            ASSERT_TRUE(pipeline_changes(config, slower));
            clock_.advance(1s);  // the time the restart takes, as the service sees it
            const auto restarted = camera_.restart_keeping_recording(slower);
            ASSERT_TRUE(restarted) << restarted.error();
        });
    }
}

// The recording's own pipeline, for each codec and for a passthrough camera: the clip begins at
// a key frame, holds the frames recorded and is finished (its duration written).
TEST_F(ReceivedOutputs, TheRecordingFile) {
    struct Case {
        std::string name;
        CameraConfig config;
        std::string codec;
    };
    auto h265 = config();
    h265.encoder_codec = "h265";
    const Case cases[] = {{"h264", config(), "h264"}, {"h265", h265, "hevc"}, {"passthrough", passthrough(), "h264"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(c.config));
        const auto began = std::chrono::steady_clock::now();
        const auto name = camera_.start_recording(c.config);
        ASSERT_TRUE(name) << name.error();
        const auto file = root_ / "var/lib/brix/recordings" / *name;
        EXPECT_TRUE(test::eventually(
            [&] {
                std::error_code ec;
                return std::filesystem::file_size(file, ec) > 100'000 && !ec &&
                       std::chrono::steady_clock::now() - began >= 3s;
            },
            60s));
        EXPECT_EQ(camera_.stop_recording(), *name);
        const Seconds seconds = std::chrono::steady_clock::now() - began;
        EXPECT_TRUE(camera_.stop(kStopCamera));
        const auto probed = test::probe_video(file);
        ASSERT_TRUE(probed && probed->duration_s) << file;
        EXPECT_EQ(probed->codec, c.codec);
        // The file's time runs from its own pipeline's start.
        EXPECT_LE(*probed->duration_s, seconds.count() + 0.5);
        const auto decoded = test::decode_frames(file, c.config.resolution_width, c.config.resolution_height);
        ASSERT_TRUE(decoded);
        // A start between key frames waits for the next one.
        EXPECT_LE(decoded->frames, c.config.framerate * (seconds.count() + 1.0));
        EXPECT_GE(decoded->frames, c.config.framerate * (seconds.count() - 2.0));
        EXPECT_GE(decoded->key_frames, 1);
    }
}

// The HLS segments as a player reads them: the playlist and the segments it names over the
// server's /hls route, with the stream token the player was given.
TEST(ReceivedHls, ThePlaylistsSegmentsOverTheServersRoute) {
    const test::TempDir data;
    const auto hls = data / "root/var/lib/brix/hls";
    auto database = test::open_migrated_database(data / "zub.db");
    database->lock()->exec("UPDATE users SET password_changed = 1");
    const test::RtpReceiver wire;
    const test::RtpReceiver mirror;
    test::store_test_pattern(*database, wire.port());
    database.reset();
    test::ServerProcess server(
        {"ZUB_DATA_DIR=" + data.path().string(), "ZUB_SYSROOT=" + (data / "root").string(),
         "ZUB_HLS_DIR=" + hls.string(), "ZUB_JWT_SECRET=" + std::string(test::kTestJwtSecret),
         "ZUB_BACKUP_AUTO_ENABLED=0", "ZUB_ARCH=aarch64", "ZUB_CAMERA_WEBRTC_RTP_PORT=" + std::to_string(mirror.port()),
         "ZUB_CAMERA_LEGACY_HLS_PREVIEW=1"},
        data / "stderr.log");
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto admin = [&](std::string target) {
        return test::call_as(server.port(), test::admin_claims(), test::json_call("POST", std::move(target), {}));
    };
    ASSERT_EQ(admin("/api/camera/start").status, 200) << server.stderr_text();
    const auto minted = admin("/api/camera/hls-token");
    ASSERT_EQ(minted.status, 200) << minted.body;
    const std::string token(boost::json::parse(minted.body).at("stream_token").as_string());

    // A few seconds of one-second segments.
    EXPECT_TRUE(test::eventually(
        [&] {
            std::error_code ec;
            return std::filesystem::exists(hls / "stream.m3u8", ec) &&
                   segment_uris(test::read_file(hls / "stream.m3u8")).size() >= 4;
        },
        30s))
        << server.stderr_text();
    const auto playlist = test::http_call(server.port(), {.target = "/hls/stream.m3u8?stream_token=" + token});
    ASSERT_EQ(playlist.status, 200) << playlist.body;
    const auto segments = segment_uris(playlist.body);
    EXPECT_GE(segments.size(), 4U) << playlist.body;
    std::ofstream received(data / "received.ts", std::ios::binary);
    for (const auto& uri : segments) {
        const auto segment = test::http_call(server.port(), {.target = "/hls/" + uri});
        EXPECT_EQ(segment.status, 200) << uri;
        received << segment.body;
    }
    received.close();
    EXPECT_EQ(admin("/api/camera/stop").status, 200);
    // Nearly as many seconds as the container holds.
    const auto config = test::test_pattern_config(wire.port());
    const auto probed = test::probe_video(data / "received.ts");
    ASSERT_TRUE(probed && probed->duration_s);
    expect_decodable(data / "received.ts", config, configured_key_frames(config), Seconds(*probed->duration_s - 1.0));
}

}  // namespace
}  // namespace brix::camera
