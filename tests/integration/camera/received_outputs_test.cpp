// Every network output of the camera received as a ground station receives it, by programs no one
// here wrote: GStreamer's own RTP receiver, Debian's srt-live-transmit, a player's reads of the
// server's /hls route, and the recording read back from its file. ffprobe decodes what came: an
// output passes with key frames and a second's worth of frames of the configured size. Each
// test starts its pipeline once and listens a few seconds; every stream stays on loopback, at
// ports that were free a moment ago.
#include "services/camera/camera_service.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <boost/json/parse.hpp>

#include "services/camera/media/recording.hpp"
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

// How long a receiver listens: several key frames of the test pattern (one a second) and of the
// RTSP camera (three a second). The SRT caller's time runs from its start, an RTP receiver's from
// the first bytes it wrote.
constexpr std::string_view kListenSeconds = "6";
constexpr std::chrono::seconds kReceiveWindow{4};
// A second of the 30 frames/s sources.
constexpr int kFewestFrames = 30;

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

// GStreamer's RTP receiver at the port, once it holds the port, writing the H.264 it depayloads
// into a transport stream, which keeps the time stamps. With FEC the stream is RED (payload type
// 121) around the video (96) and ULPFEC (122): the receiver takes the video out of RED and drops
// the correction packets.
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
    auto receiver = services::spawn(services::Command{.program = "gst-launch-1.0",
                                                      .args = std::move(args),
                                                      .env = std::nullopt,
                                                      .stdin_mode = services::Command::Stdin::kNull});
    EXPECT_TRUE(receiver) << receiver.error().message;
    if (!receiver) return {};
    EXPECT_TRUE(test::eventually([&] { return port_held(port); }, 60s));
    return std::move(*receiver);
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

// What ffprobe decodes of the file, written to the test's record.
void expect_decodable(const std::filesystem::path& received, const CameraConfig& config) {
    const auto decoded = test::decode_frames(received, config.resolution_width, config.resolution_height);
    ASSERT_TRUE(decoded) << "ffprobe cannot read " << received;
    testing::Test::RecordProperty("frames", decoded->frames);
    testing::Test::RecordProperty("key_frames", decoded->key_frames);
    EXPECT_GE(decoded->key_frames, 1);
    EXPECT_GE(decoded->frames, kFewestFrames);
}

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

    // Starts the configuration, receives its wire output as its protocol asks and judges it.
    void expect_received(const CameraConfig& config) {
        const auto received = root_ / "received";
        if (config.protocol == "srt") {
            ASSERT_NO_FATAL_FAILURE(start(config));
            // The caller's window runs from its start: it calls once the listener has its port.
            EXPECT_TRUE(test::eventually([&] { return port_held(config.destination_port); }, 60s));
            receive_srt(config, received);
        } else {
            auto receiver = start_rtp_receiver(config.destination_port, config.fec_enabled, received);
            ASSERT_NO_FATAL_FAILURE(start(config));
            // A few seconds from the first bytes, however slowly a loaded machine starts the two.
            std::optional<std::chrono::steady_clock::time_point> first_bytes;
            EXPECT_TRUE(test::eventually(
                [&] {
                    const auto now = std::chrono::steady_clock::now();
                    std::error_code ec;
                    if (!first_bytes && std::filesystem::file_size(received, ec) > 0 && !ec) first_bytes = now;
                    return first_bytes && now - *first_bytes >= kReceiveWindow;
                },
                60s));
            stop_receiver(std::move(receiver));
        }
        EXPECT_TRUE(camera_.stop(kStopCamera));
        expect_decodable(received, config);
    }

    test::MirrorPort mirror_;  // read as the service is built
    test::ManualClock clock_;
    test::TempDir root_;
    EncoderProbe encoders_{Paths(root_.path())};
    CameraService camera_;
    std::optional<test::RtspCamera> camera_peer_;
};

TEST_F(ReceivedOutputs, RtpOverUdp) {
    expect_received(config());
}

TEST_F(ReceivedOutputs, RtpOverUdpWithFec) {
    auto config = this->config();
    config.fec_enabled = true;
    config.fec_percentage = 50;
    expect_received(config);
}

TEST_F(ReceivedOutputs, Srt) {
    auto config = this->config();
    config.protocol = "srt";
    expect_received(config);
}

TEST_F(ReceivedOutputs, SrtWithAPassphrase) {
    auto config = this->config();
    config.protocol = "srt";
    config.srt_passphrase = "correct-horse-42";
    expect_received(config);
}

TEST_F(ReceivedOutputs, RtspPassthroughOverUdp) {
    expect_received(passthrough());
}

TEST_F(ReceivedOutputs, RtspPassthroughOverSrt) {
    auto config = passthrough();
    config.protocol = "srt";
    expect_received(config);
}

TEST_F(ReceivedOutputs, TheRecordingFile) {
    const auto config = this->config();
    ASSERT_NO_FATAL_FAILURE(start(config));
    const auto name = camera_.start_recording(config);
    ASSERT_TRUE(name) << name.error();
    const auto file = root_ / "var/lib/brix/recordings" / *name;
    // A few seconds of the 500 kbit/s pattern.
    EXPECT_TRUE(test::eventually(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(file, ec) > 200'000 && !ec;
        },
        60s));
    const auto stopped = camera_.stop_recording(config);
    EXPECT_TRUE(stopped) << stopped.error();
    EXPECT_TRUE(camera_.stop(kStopCamera));
    expect_decodable(file, config);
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
    expect_decodable(data / "received.ts", test::test_pattern_config(wire.port()));
}

}  // namespace
}  // namespace brix::camera
