// The pipeline texts run by the real gst-launch-1.0: what GStreamer refuses or what does not
// deliver shows here, not in the text tables. Every stream goes to loopback sockets of the test.
#include "services/camera/pipeline/pipeline_text.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>

#include "process/run_with_timeout.hpp"
#include "support/bound_udp_socket.hpp"
#include "support/camera_test_pattern.hpp"
#include "support/rtsp_camera.hpp"
#include "support/scoped_env.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "text/strings.hpp"

namespace brix::camera {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A UDP socket on 127.0.0.1 at a port the system picks, keeping what it receives.
class UdpReceiver {
public:
    UdpReceiver() { EXPECT_TRUE(socket_.bound()); }

    std::uint16_t port() const { return socket_.port(); }
    int fd() const { return socket_.fd(); }
    const std::vector<std::string>& datagrams() const { return datagrams_; }

    void drain() {
        char buffer[65536];
        while (true) {
            const auto n = ::recv(socket_.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) return;
            datagrams_.emplace_back(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    test::BoundUdpSocket socket_;
    std::vector<std::string> datagrams_;
};

struct RtpPacket {
    int version;
    int payload_type;
    std::uint32_t timestamp;  // one picture's packets share it
    std::string_view payload;
};

RtpPacket rtp(std::string_view datagram) {
    if (datagram.size() < 12) return {0, -1, 0, {}};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(datagram[i]); };
    const std::size_t header = 12 + 4 * (byte(0) & 0x0F);
    const std::uint32_t timestamp = (std::uint32_t{byte(4)} << 24) | (byte(5) << 16) | (byte(6) << 8) | byte(7);
    return {byte(0) >> 6, byte(1) & 0x7F, timestamp,
            datagram.size() > header ? datagram.substr(header) : std::string_view{}};
}

// The H.264 NAL unit types that begin in an RTP payload (single units, STAP-A, first FU-A piece).
std::vector<int> starting_nal_types(std::string_view payload) {
    if (payload.empty()) return {};
    const int type = static_cast<unsigned char>(payload[0]) & 0x1F;
    if (type == 24) {
        std::vector<int> types;
        for (std::size_t at = 1; at + 2 < payload.size();) {
            const std::size_t size =
                (static_cast<unsigned char>(payload[at]) << 8) | static_cast<unsigned char>(payload[at + 1]);
            if (size == 0 || at + 2 + size > payload.size()) break;
            types.push_back(static_cast<unsigned char>(payload[at + 2]) & 0x1F);
            at += 2 + size;
        }
        return types;
    }
    if (type == 28) {
        if (payload.size() < 2 || (static_cast<unsigned char>(payload[1]) & 0x80) == 0) return {};
        return {static_cast<unsigned char>(payload[1]) & 0x1F};
    }
    return {type};
}

// Whether the child has ended and waits to be reaped (its state in /proc is Z).
bool has_exited(pid_t pid) {
    const auto stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

struct Finished {
    services::ExitStatus status;
    std::string stderr_text;
};

// Runs gst-launch-1.0 -e on the text until `done` holds (at most 60 s), reading the receivers
// meanwhile, then interrupts it: -e turns the interrupt into end-of-stream, so files are
// finished as when the camera service stops the pipeline.
Finished run_pipeline(const std::string& text, std::vector<UdpReceiver*> receivers, const std::function<bool()>& done) {
    // The text split at white space, as the camera service hands it to gst-launch-1.0.
    std::vector<std::string> args{"-e"};
    for (const auto piece : text::split_white_space(text)) args.emplace_back(piece);
    auto child = services::spawn(services::Command{.program = "gst-launch-1.0",
                                                   .args = std::move(args),
                                                   .env = std::nullopt,
                                                   .stdin_mode = services::Command::Stdin::kNull});
    EXPECT_TRUE(child) << child.error().message;
    if (!child) return {};
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && !done() && !has_exited(child->pid())) {
        std::vector<pollfd> fds;
        for (auto* r : receivers) fds.push_back({r->fd(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), 50);
        for (auto* r : receivers) r->drain();
    }
    ::kill(child->pid(), SIGINT);
    auto output = services::wait_with_timeout(std::move(*child), 30s);
    EXPECT_TRUE(output) << output.error().message;
    if (!output) return {};
    return {output->status, output->stderr_bytes + output->stdout_bytes};
}

// At least this long since the call: a pipeline that runs a while, not only its first buffers.
std::function<bool()> ran_for(std::chrono::milliseconds span) {
    return [until = Clock::now() + span] { return Clock::now() >= until; };
}

class PipelineRunTest : public testing::Test {
protected:
    PipelineRunTest() {
        std::filesystem::create_directories(dir_ / "hls");
        std::filesystem::create_directories(dir_ / "recordings");
    }

    PipelineSite site() const {
        return PipelineSite{Paths(dir_.path()),  (dir_ / "hls").string() + "/",
                            dir_ / "recordings", mirror_.port(),
                            feed_.port(),        encoders_};
    }

    // The test pattern, small and with a key frame every second, sent to the wire receiver.
    CameraConfig config() const { return test::test_pattern_config(wire_.port()); }

    std::string text(const CameraConfig& c) const {
        auto built = build_pipeline(site(), c);
        EXPECT_TRUE(built) << built.error();
        return built.value_or("");
    }

    test::TempDir dir_;
    UdpReceiver wire_;
    UdpReceiver mirror_;
    UdpReceiver feed_;
    EncoderProbe encoders_{Paths(dir_.path())};
};

TEST_F(PipelineRunTest, TheDefaultPipelineFeedsTheWireAndTheMirrorWithParameterSetsBeforeKeyFrames) {
    const auto key_frames = [&] {
        int idr = 0;
        for (const auto& d : mirror_.datagrams()) {
            for (int type : starting_nal_types(rtp(d).payload)) idr += type == 5;
        }
        return idr;
    };
    const auto long_enough = ran_for(3s);
    const auto finished = run_pipeline(text(config()), {&wire_, &mirror_, &feed_}, [&] {
        return long_enough() && !wire_.datagrams().empty() && key_frames() >= 3;
    });
    EXPECT_TRUE(finished.status.success()) << finished.stderr_text;
    ASSERT_FALSE(wire_.datagrams().empty());
    ASSERT_GE(key_frames(), 3);
    for (const auto* receiver : {&wire_, &mirror_}) {
        for (const auto& d : receiver->datagrams()) {
            EXPECT_EQ(rtp(d).version, 2);
            EXPECT_EQ(rtp(d).payload_type, 96);
            EXPECT_LE(d.size(), 1200U);
        }
    }
    // On every RTP output each key frame is one access unit: its SPS and PPS once, before its
    // first slice, and none between its slices (a parameter set after a slice begins a new
    // picture, which splits a multi-slice key frame). So a receiver that joins at any key frame
    // decodes it whole.
    for (const auto* receiver : {&wire_, &mirror_, &feed_}) {
        struct Picture {
            int sps = 0;
            int pps = 0;
            int slices = 0;
            bool sets_after_a_slice = false;
        };
        std::map<std::uint32_t, Picture> key_pictures;
        std::map<std::uint32_t, Picture> pictures;
        for (const auto& d : receiver->datagrams()) {
            const auto packet = rtp(d);
            auto& picture = pictures[packet.timestamp];
            for (int type : starting_nal_types(packet.payload)) {
                if ((type == 7 || type == 8) && picture.slices > 0) picture.sets_after_a_slice = true;
                picture.sps += type == 7;
                picture.pps += type == 8;
                picture.slices += type == 5;
            }
        }
        for (const auto& [timestamp, picture] : pictures) {
            if (picture.slices > 0) key_pictures.emplace(timestamp, picture);
        }
        EXPECT_GE(key_pictures.size(), 3U);
        for (const auto& [timestamp, picture] : key_pictures) {
            EXPECT_EQ(picture.sps, 1) << timestamp;
            EXPECT_EQ(picture.pps, 1) << timestamp;
            EXPECT_FALSE(picture.sets_after_a_slice) << timestamp;
        }
    }
}

TEST_F(PipelineRunTest, TheHlsBranchWritesSegmentsAndAPlaylist) {
    test::ScopedEnv env;
    env.set("ZUB_CAMERA_LEGACY_HLS_PREVIEW", "1");
    const auto playlist = dir_ / "hls" / "stream.m3u8";
    const auto long_enough = ran_for(3s);
    const auto finished = run_pipeline(text(config()), {&wire_, &mirror_},
                                       [&] { return long_enough() && std::filesystem::exists(playlist); });
    EXPECT_TRUE(finished.status.success()) << finished.stderr_text;
    const auto listed = test::read_file(playlist);
    EXPECT_NE(listed.find("#EXTM3U"), std::string::npos) << listed;
    EXPECT_NE(listed.find("segment00000.ts"), std::string::npos) << listed;
    EXPECT_GT(std::filesystem::file_size(dir_ / "hls" / "segment00000.ts"), 0U);
}

TEST_F(PipelineRunTest, EveryOutputVariantRunsAndDelivers) {
    using Change = std::function<void(CameraConfig&)>;
    struct Case {
        std::string name;
        Change change;
        bool delivers;  // RTP reaches the wire receiver
    };
    const Case cases[] = {
        {"plain udp", [](auto& c) { c.hls_enabled = false; }, true},
        {"fec", [](auto& c) { c.fec_enabled = true, c.fec_percentage = 50; }, true},
        {"h265", [](auto& c) { c.encoder_codec = "h265"; }, true},
        {"bracketed ipv4 host", [](auto& c) { c.destination_host = "[127.0.0.1]"; }, true},
        {"srt with passphrase", [](auto& c) { c.protocol = "srt", c.srt_passphrase = "correct-horse-42"; }, false},
        {"srt, no tee", [](auto& c) { c.protocol = "srt", c.hls_enabled = false; }, false},
        {"rtsp protocol", [](auto& c) { c.protocol = "rtsp"; }, false},
        {"codec spelled H265, encoded as H.264", [](auto& c) { c.encoder_codec = "H265"; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = this->config();
        c.change(config);
        // The SRT listener binds the configured port itself.
        if (config.protocol == "srt") config.destination_port = test::free_udp_port();
        UdpReceiver wire;
        config.destination_port = c.delivers ? wire.port() : config.destination_port;
        const auto long_enough = ran_for(2s);
        const auto finished = run_pipeline(text(config), {&wire, &mirror_, &feed_},
                                           [&] { return long_enough() && (!c.delivers || !wire.datagrams().empty()); });
        EXPECT_TRUE(finished.status.success()) << finished.stderr_text;
        EXPECT_EQ(!wire.datagrams().empty(), c.delivers);
    }
}

TEST_F(PipelineRunTest, RtspCamerasDecodedOrPassedThroughGiveRtpOut) {
    struct Case {
        std::string codec;
        bool passthrough;
    };
    for (const auto& [codec, passthrough] : {Case{"h264", false}, Case{"h264", true}, Case{"h265", true}}) {
        SCOPED_TRACE(codec + (passthrough ? " passthrough" : " decoded"));
        const test::RtspCamera camera(codec);
        auto c = config();
        c.camera_type = "rtsp";
        c.rtsp_url = camera.url();
        c.rtsp_passthrough = passthrough;
        c.encoder_codec = codec;
        UdpReceiver wire;
        c.destination_port = wire.port();
        const auto finished = run_pipeline(text(c), {&wire, &mirror_, &feed_},
                                           [&] { return wire.datagrams().size() >= 50 && !feed_.datagrams().empty(); });
        EXPECT_TRUE(finished.status.success()) << finished.stderr_text;
        ASSERT_GE(wire.datagrams().size(), 50U) << finished.stderr_text;
        EXPECT_EQ(rtp(wire.datagrams().front()).payload_type, 96);
        EXPECT_EQ(rtp(feed_.datagrams().front()).payload_type, 96);
    }
}

}  // namespace
}  // namespace brix::camera
