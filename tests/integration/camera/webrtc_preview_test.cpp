// The browser preview end to end: the real server in a network namespace of its own, an
// independent WebRTC peer (aiortc) in a second one joined to it by a veth pair, and a real
// gst-launch-1.0 pipeline sending H.264 RTP to the mirror port.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <boost/json.hpp>

#include "db/database.hpp"
#include "process/child_process.hpp"
#include "services/camera/camera_service.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/h264_rtp_source.hpp"
#include "support/log_capture.hpp"
#include "support/netns_pair.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {
namespace {

using namespace std::chrono_literals;

// Debian's interpreter, where python3-aiortc is installed, whatever python3 is first on PATH.
constexpr const char* kPython = "/usr/bin/python3";
// The mirror's port: the default, free inside a namespace of the test's own.
constexpr std::uint16_t kMirrorPort = 5800;

bool runs(std::vector<std::string> args) {
    auto program = args.front();
    args.erase(args.begin());
    const auto ran = services::run_with_timeout(
        services::Command{
            .program = program, .args = args, .env = std::nullopt, .stdin_mode = services::Command::Stdin::kNull},
        20s);
    return ran && ran->status.code == 0;
}

std::unique_ptr<process::ChildProcess> spawn(std::string program, std::vector<std::string> args) {
    auto child = process::ChildProcess::start(
        services::Command{.program = std::move(program),
                          .args = std::move(args),
                          .env = std::nullopt,
                          .stdin_mode = services::Command::Stdin::kNull},
        process::ChildOptions{.thread_name = "test-child", .log_target = "test", .log_prefix = "child"});
    return child ? std::move(*child) : nullptr;
}

// One aiortc browser: its exchange directory and its process.
struct Peer {
    TempDir dir;
    std::unique_ptr<process::ChildProcess> process;

    std::optional<std::string> offer() const {
        if (!eventually([&] { return std::filesystem::exists(dir / "offer.sdp"); }, 20s)) return std::nullopt;
        return read_file(dir / "offer.sdp");
    }
    void answer(const std::string& sdp) const {
        dir.write("answer.sdp.new", sdp);
        std::filesystem::rename(dir / "answer.sdp.new", dir / "answer.sdp");
    }
    // {"frames", "size", "first_frame_after"}
    std::optional<boost::json::object> result() const {
        if (!eventually([&] { return std::filesystem::exists(dir / "result.json"); }, 40s)) return std::nullopt;
        return boost::json::parse(read_file(dir / "result.json")).as_object();
    }
    void release() const { dir.write("release", ""); }
};

class PreviewEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!runs({kPython, "-c", "import aiortc, av"})) GTEST_SKIP() << "python3-aiortc is not installed";
        if (!runs({"gst-inspect-1.0", "x264enc"})) GTEST_SKIP() << "x264enc is not installed";
        auto pair = NetnsPair::create();
        if (!pair) GTEST_SKIP() << "no network namespaces here: " << pair.error();
        netns_ = std::move(*pair);
        if (auto entered = netns_->enter_first(); !entered) GTEST_SKIP() << entered.error();
        app_ = std::make_unique<AppFixture>();
        auto db = app_->services().database->lock();
        db->exec(
            "UPDATE camera_config SET hls_enabled=1, encoder_codec='h264', encoder_h264_profile='baseline' WHERE id=1");
    }

    void TearDown() override {
        peers_.clear();
        source_.reset();
        app_.reset();
        netns_.reset();
    }

    // The camera pipeline's mirror branch, as a test pattern.
    void start_source() {
        source_ = spawn(
            "gst-launch-1.0",
            h264_rtp_source_args({.width = 320, .height = 240, .pattern = "ball", .kbps = 0, .port = kMirrorPort}));
        ASSERT_TRUE(source_);
    }

    const Peer& start_peer(std::vector<std::string> options = {}) {
        auto& peer = *peers_.emplace_back(std::make_unique<Peer>());
        std::vector<std::string> command{kPython, std::string(BRIX_PEERS_DIR) + "/webrtc/preview_peer.py", "--dir",
                                         peer.dir.path().string()};
        command.insert(command.end(), options.begin(), options.end());
        peer.process = spawn("ip", netns_->in_second(command));
        EXPECT_TRUE(peer.process);
        return peer;
    }

    HttpReply post_offer(const std::string& sdp) const {
        return app_->call({.method = "POST",
                           .target = "/api/camera/webrtc-offer",
                           .headers = {{"Authorization", "Bearer " + session_token(admin_claims())},
                                       {"Content-Type", "application/json"}},
                           .body = boost::json::serialize(boost::json::object{{"type", "offer"}, {"sdp", sdp}})});
    }

    // Offers the peer's offer and hands it the answer; the reply of the offer route.
    HttpReply connect(const Peer& peer) const {
        const auto offer = peer.offer();
        EXPECT_TRUE(offer);
        auto reply = post_offer(offer.value_or(""));
        if (reply.status == 200) peer.answer(std::string(boost::json::parse(reply.body).at("sdp").as_string()));
        return reply;
    }

    camera::webrtc::RtpMirror& mirror() const { return app_->services().camera->rtp_mirror(); }
    std::uint64_t peer_count() const {
        const auto status =
            boost::json::parse(app_->call({.target = "/api/camera/status",
                                           .headers = {{"Authorization", "Bearer " + session_token(admin_claims())}}})
                                   .body);
        return status.at("webrtc_preview").at("peer_count").to_number<std::uint64_t>();
    }

    std::unique_ptr<NetnsPair> netns_;
    std::unique_ptr<AppFixture> app_;
    std::unique_ptr<process::ChildProcess> source_;
    std::vector<std::unique_ptr<Peer>> peers_;
};

TEST_F(PreviewEndToEnd, ABrowserDecodesTheTestPatternAndTheSessionEndsWhenPacketsStop) {
    start_source();
    const auto& peer = start_peer({"--frames", "30", "--seconds", "10", "--hold", "60"});
    const auto reply = connect(peer);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Cache-Control"), "no-store");
    const auto answer = boost::json::parse(reply.body).as_object();
    EXPECT_EQ(answer.at("type"), "answer");
    EXPECT_EQ(answer.begin()->key(), "type");

    const auto result = peer.result();
    ASSERT_TRUE(result);
    EXPECT_GE(result->at("frames").to_number<int>(), 30);
    EXPECT_EQ(result->at("size"), (boost::json::array{320, 240}));
    EXPECT_EQ(peer_count(), 1u);
    EXPECT_GT(mirror().counters().write_packets_total.load(), 0u);

    // The pipeline stops: the session ends by its idle limit though the browser stays.
    source_->terminate(1s);
    EXPECT_TRUE(eventually([&] { return mirror().peer_count() == 0; }, 45s));
    EXPECT_EQ(peer_count(), 0u);
}

TEST_F(PreviewEndToEnd, TwoBrowsersAtOnceBothDecode) {
    start_source();
    const auto& first = start_peer({"--frames", "30", "--seconds", "10", "--hold", "30"});
    const auto& second = start_peer({"--frames", "30", "--seconds", "10", "--hold", "30"});
    ASSERT_EQ(connect(first).status, 200);
    ASSERT_EQ(connect(second).status, 200);
    EXPECT_EQ(peer_count(), 2u);
    const auto a = first.result();
    const auto b = second.result();
    ASSERT_TRUE(a && b);
    EXPECT_GE(a->at("frames").to_number<int>(), 30);
    EXPECT_GE(b->at("frames").to_number<int>(), 30);
    EXPECT_EQ(peer_count(), 2u);
    // Closing the browsers closes their sessions.
    first.release();
    second.release();
    EXPECT_TRUE(eventually([&] { return mirror().peer_count() == 0; }, 20s));
}

TEST_F(PreviewEndToEnd, AnOfferWhoseFingerprintIsNotTheBrowsersNeverGetsMedia) {
    start_source();
    const auto& peer = start_peer({"--frames", "1", "--seconds", "6"});
    auto offer = peer.offer();
    ASSERT_TRUE(offer);
    const auto at = offer->find("a=fingerprint:sha-256 ");
    ASSERT_NE(at, std::string::npos);
    auto& digit = (*offer)[at + 22];
    digit = digit == 'A' ? 'B' : 'A';
    const auto reply = post_offer(*offer);
    ASSERT_EQ(reply.status, 200) << reply.body;
    peer.answer(std::string(boost::json::parse(reply.body).at("sdp").as_string()));
    const auto result = peer.result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at("frames").to_number<int>(), 0);
    EXPECT_EQ(mirror().counters().write_packets_total.load(), 0u);
    EXPECT_TRUE(eventually([&] { return mirror().peer_count() == 0; }, 10s));
}

TEST_F(PreviewEndToEnd, SixteenSessionsAtMostAndUnconnectedOnesEndAfter30Seconds) {
    const auto& peer = start_peer({"--offer-only"});
    const auto offer = peer.offer();
    ASSERT_TRUE(offer);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(post_offer(*offer).status, 200) << i;
    const auto refused = post_offer(*offer);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(boost::json::parse(refused.body), (boost::json::object{{"error", "too many preview sessions"}}));
    EXPECT_EQ(peer_count(), 16u);
    // Nobody completes ICE: every session closes once its connection limit passes.
    EXPECT_TRUE(eventually([&] { return mirror().peer_count() == 0; }, 45s));
    EXPECT_EQ(post_offer(*offer).status, 200);
}

TEST_F(PreviewEndToEnd, OffersTheTrackCannotBeSentOnAreRefusedAndAcceptedOnesArePrimed) {
    const auto& peer = start_peer({"--offer-only"});
    const auto offer = peer.offer();
    ASSERT_TRUE(offer);
    auto mode_0 = *offer;
    for (std::size_t at; (at = mode_0.find("packetization-mode=1")) != std::string::npos;) mode_0[at + 19] = '0';
    auto reply = post_offer(mode_0);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error":"Browser WebRTC offer does not include H264 video support"})");

    test::LogCapture preview_log("brix_server::services::webrtc_preview");
    auto with_tcp = *offer;
    with_tcp.insert(with_tcp.find("a=candidate:"),
                    "a=candidate:9 1 TCP 1518280447 10.29.0.2 9 typ host tcptype active\r\n");
    test::LogCapture api_log("brix_server::api::camera");
    reply = post_offer(with_tcp);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(preview_log.count("Dropped 1 TCP ICE candidate(s) from WebRTC preview offer"), 1u);
    EXPECT_TRUE(api_log.wait_for([](const std::string& line) {
        return line.ends_with(
            "webrtc_offer: initial keyframe priming skipped (force_keyframe is only supported on the "
            "vantor variant)");
    }));
    EXPECT_TRUE(api_log.wait_for([](const std::string& line) {
        return line.ends_with(
            "webrtc_offer: delayed keyframe priming skipped (force_keyframe is only supported on the "
            "vantor variant)");
    }));
}

TEST_F(PreviewEndToEnd, ATakenMirrorPortFailsTheOfferUntilItIsFree) {
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kMirrorPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const auto& peer = start_peer({"--offer-only"});
    const auto offer = peer.offer();
    ASSERT_TRUE(offer);
    const auto refused = post_offer(*offer);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(boost::json::parse(refused.body),
              (boost::json::object{{"error", "bind WebRTC RTP mirror 127.0.0.1:5800: Address already in use"}}));
    ::close(holder);
    const auto accepted = post_offer(*offer);
    EXPECT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_TRUE(mirror().running());
}

}  // namespace
}  // namespace brix::test
