// The browser preview end to end: the real server in a network namespace of its own, an
// independent WebRTC peer (aiortc) in a second one joined to it by a veth pair, and a real
// gst-launch-1.0 pipeline sending H.264 RTP to the mirror port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <boost/json.hpp>

#include "db/database.hpp"
#include "process/child_process.hpp"
#include "services/camera/camera_service.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "support/app_fixture.hpp"
#include "support/bound_udp_socket.hpp"
#include "support/eventually.hpp"
#include "support/h264_rtp_source.hpp"
#include "support/log_capture.hpp"
#include "support/netns_pair.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::test {
namespace {

using namespace std::chrono_literals;

// Debian's interpreter, where python3-aiortc is installed, whatever python3 is first on PATH.
constexpr const char* kPython = "/usr/bin/python3";
// The mirror's port: the default, free inside a namespace of the test's own.
constexpr std::uint16_t kMirrorPort = 5800;

// Drives the camera preview through its HTTP offer route and measures what reaches the other side:
// decoded frames, handshake timing, or datagrams counted on plain UDP sockets. The fixture enters
// the first namespace before it builds the application, so the server's sockets belong there,
// while peers are started through `ip`. A peer and the test talk through files in a shared
// directory: the offer comes out, the answer goes in, and a JSON result comes back. Tests that
// need no media stop at the offer, often edited first, and look at the reply, the session count or
// the listeners. A missing tool or namespace skips a test instead of failing it.
bool runs(std::vector<std::string> args) {
    auto program = args.front();
    args.erase(args.begin());
    const auto ran = services::run_with_timeout(
        services::Command{
            .program = program, .args = args, .env = std::nullopt, .stdin_mode = services::Command::Stdin::kNull},
        20s);
    return ran && ran->status.code == 0;
}

// Gives null when the child cannot be started and drops the error, so callers check the pointer
// before they rely on the process. That covers the start alone: a program that starts and then
// exits with an error still yields a child.
std::unique_ptr<process::ChildProcess> spawn(std::string program, std::vector<std::string> args) {
    auto child = process::ChildProcess::start(
        services::Command{.program = std::move(program),
                          .args = std::move(args),
                          .env = std::nullopt,
                          .stdin_mode = services::Command::Stdin::kNull},
        process::ChildOptions{.thread_name = "test-child", .log_target = "test", .log_prefix = "child"});
    return child ? std::move(*child) : nullptr;
}

// The device's own address on the link to the browsers.
constexpr const char* kDeviceAddress = "10.29.0.1";
// Shared by the telemetry link's bind port and the forged candidates, so a check sent to the
// device's address at this port would land in the server's own socket.
constexpr std::uint16_t kMavlinkPort = 14550;

// A UDP socket of the test's own at an address of the device, standing where a browser on the
// device itself would listen; it counts the datagrams that reach it.
class UdpListener {
public:
    // A failed bind marks the test as failed but still leaves an object, since a constructor has
    // no early return through ASSERT.
    explicit UdpListener(const char* address) : socket_(address) { EXPECT_TRUE(socket_.bound()); }

    std::uint16_t port() const { return socket_.port(); }
    // Takes what has arrived, waiting at most `limit` for the first datagram when none has.
    std::size_t received(std::chrono::milliseconds limit = 0ms) {
        pollfd ready{socket_.fd(), POLLIN, 0};
        // Only the first poll waits; later rounds use a zero timeout and just drain the queue.
        // With three datagrams queued and a limit of 10 s, three rounds count them at once and the
        // fourth poll returns 0 and ends the loop. With nothing queued, the call lasts the full
        // limit.
        for (int wait = static_cast<int>(limit.count()); ::poll(&ready, 1, wait) > 0; wait = 0) {
            char buffer[2048];
            // The contents do not matter, so a datagram longer than the buffer is cut short and
            // still counts as one, and an empty one counts too.
            if (::recv(socket_.fd(), buffer, sizeof buffer, 0) >= 0) ++received_;
        }
        return received_;
    }

private:
    test::BoundUdpSocket socket_;
    // A running total over the listener's life, not the number taken by the last call, so repeated
    // polling can wait for "at least two".
    std::size_t received_ = 0;
};

std::string candidate_line(int foundation, std::uint32_t priority, const char* address, std::uint16_t port) {
    return "a=candidate:" + std::to_string(foundation) + " 1 udp " + std::to_string(priority) + " " + address + " " +
           std::to_string(port) + " typ host\r\n";
}

// The offer with its own candidates replaced by these, in this order.
std::string with_candidates(const std::string& offer, const std::string& candidates) {
    auto sdp = std::regex_replace(offer, std::regex("a=candidate:[^\r\n]*\r?\n"), "");
    const auto video = sdp.find("m=video");
    // The new lines must fall inside the video section and before its end marker. Without a marker
    // they go at the end of the text, which is also where they go if there is no video section,
    // because a search starting at npos finds nothing.
    const auto end = sdp.find("a=end-of-candidates", video);
    sdp.insert(end == std::string::npos ? sdp.size() : end, candidates);
    return sdp;
}

// One aiortc browser: its exchange directory and its process.
struct Peer {
    // Declared before the process so that it is destroyed after it: the directory is still there
    // while the child's handle is being torn down.
    TempDir dir;
    std::unique_ptr<process::ChildProcess> process;

    // Waits for the file because the peer needs time to start and write its offer. An empty result
    // means that 20 seconds passed without one, which is also what a peer that failed to start
    // leads to.
    std::optional<std::string> offer() const {
        if (!eventually([&] { return std::filesystem::exists(dir / "offer.sdp"); }, 20s)) return std::nullopt;
        return read_file(dir / "offer.sdp");
    }
    void answer(const std::string& sdp) const {
        // Written under another name and then renamed, because a rename within one directory is
        // atomic: a peer watching for answer.sdp cannot open a half-written answer.
        dir.write("answer.sdp.new", sdp);
        std::filesystem::rename(dir / "answer.sdp.new", dir / "answer.sdp");
    }
    // {"frames", "size", "first_frame_after"}
    std::optional<boost::json::object> result() const {
        // The limit has to cover the peer's own run, which these tests set to as much as 15
        // seconds through --seconds, plus its start and connection.
        if (!eventually([&] { return std::filesystem::exists(dir / "result.json"); }, 40s)) return std::nullopt;
        return boost::json::parse(read_file(dir / "result.json")).as_object();
    }
    // The existence of the file is the signal, so its content is empty.
    void release() const { dir.write("release", ""); }
};

// Holds the server, the video source and the browsers of one test. A test starts the source if it
// needs media, starts peers, then passes their offers to the server through connect() or
// post_offer().
class PreviewEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!runs({kPython, "-c", "import aiortc, av"})) GTEST_SKIP() << "python3-aiortc is not installed";
        if (!runs({"gst-inspect-1.0", "x264enc"})) GTEST_SKIP() << "x264enc is not installed";
        auto pair = NetnsPair::create();
        if (!pair) GTEST_SKIP() << "no network namespaces here: " << pair.error();
        netns_ = std::move(*pair);
        // Must come before the AppFixture: a socket belongs to the network namespace its creator
        // was in, so an application built earlier would listen outside the link to the peers.
        if (auto entered = netns_->enter_first(); !entered) GTEST_SKIP() << entered.error();
        app_ = std::make_unique<AppFixture>();
        // The lock is held until SetUp returns, so the requests made by the test body find the
        // database free again.
        auto db = app_->services().database->lock();
        db->exec(
            "UPDATE camera_config SET hls_enabled=1, encoder_codec='h264', encoder_h264_profile='baseline' WHERE id=1");
    }

    void TearDown() override {
        // Clients go before the server and the namespaces go last, since everything else runs
        // inside them. After a skip in SetUp this still runs, with some or all of the pointers
        // null, and resetting those does nothing.
        peers_.clear();
        source_.reset();
        app_.reset();
        netns_.reset();
    }

    // The camera pipeline's mirror branch, as a test pattern.
    void start_source(int key_frames_every = 30) {
        // Started without the `ip` wrapper the peers get, because the test itself is already in
        // the server's namespace and the mirror listens on that namespace's loopback.
        source_ = spawn("gst-launch-1.0", h264_rtp_source_args({.width = 320,
                                                                .height = 240,
                                                                .pattern = "ball",
                                                                .kbps = 0,
                                                                .port = kMirrorPort,
                                                                .key_frames_every = key_frames_every}));
        ASSERT_TRUE(source_);
    }

    // on_device: the browser runs on the device itself (the server's namespace), not beside it.
    const Peer& start_peer(std::vector<std::string> options = {}, bool on_device = false) {
        // The vector stores pointers, so the returned reference stays valid when a second peer
        // makes the vector grow.
        auto& peer = *peers_.emplace_back(std::make_unique<Peer>());
        std::vector<std::string> command{kPython, std::string(BRIX_PEERS_DIR) + "/webrtc/preview_peer.py", "--dir",
                                         peer.dir.path().string()};
        command.insert(command.end(), options.begin(), options.end());
        peer.process = spawn("ip", on_device ? netns_->in_first(command) : netns_->in_second(command));
        // Not an ASSERT, because the function returns a value. The test goes on with a null
        // process and then fails at the missing offer.
        EXPECT_TRUE(peer.process);
        return peer;
    }

    HttpReply post_offer(const std::string& sdp) const {
        // Serializing through boost::json escapes the line breaks of the SDP, which a JSON string
        // may not contain as they are.
        return app_->call_as(admin_claims(),
                             {.method = "POST",
                              .target = "/api/camera/webrtc-offer",
                              .headers = {{"Content-Type", "application/json"}},
                              .body = boost::json::serialize(boost::json::object{{"type", "offer"}, {"sdp", sdp}})});
    }

    // Offers the peer's offer and hands it the answer; the reply of the offer route.
    HttpReply connect(const Peer& peer) const {
        const auto offer = peer.offer();
        EXPECT_TRUE(offer);
        auto reply = post_offer(offer.value_or(""));
        // The answer is handed over only on success; after a refusal the peer gets none and the
        // caller judges the reply.
        if (reply.status == 200) peer.answer(std::string(boost::json::parse(reply.body).at("sdp").as_string()));
        return reply;
    }

    camera::webrtc::RtpMirror& mirror() const { return app_->services().camera->rtp_mirror(); }
    // Reads the count through the status route, as a client would see it, whereas
    // mirror().peer_count() asks the object directly. Tests poll the latter and use this one to
    // check that the route reports the same.
    std::uint64_t peer_count() const {
        const auto status = boost::json::parse(app_->call_as(admin_claims(), {.target = "/api/camera/status"}).body);
        return status.at("webrtc_preview").at("peer_count").to_number<std::uint64_t>();
    }

    std::unique_ptr<NetnsPair> netns_;
    std::unique_ptr<AppFixture> app_;
    std::unique_ptr<process::ChildProcess> source_;
    std::vector<std::unique_ptr<Peer>> peers_;
};

TEST_F(PreviewEndToEnd, ABrowserDecodesTheTestPatternAndTheSessionEndsWhenPacketsStop) {
    start_source();
    // The hold of 60 seconds outlasts the 45 second wait at the end, so the session cannot end
    // merely because the browser left.
    const auto& peer = start_peer({"--frames", "30", "--seconds", "10", "--hold", "60"});
    const auto reply = connect(peer);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Cache-Control"), "no-store");
    const auto answer = boost::json::parse(reply.body).as_object();
    EXPECT_EQ(answer.at("type"), "answer");
    // boost::json objects keep insertion order, so this pins "type" as the first key of the
    // answer's text.
    EXPECT_EQ(answer.begin()->key(), "type");

    const auto result = peer.result();
    ASSERT_TRUE(result);
    EXPECT_GE(result->at("frames").to_number<int>(), 30);
    EXPECT_EQ(result->at("size"), (boost::json::array{320, 240}));
    EXPECT_EQ(peer_count(), 1u);
    // Shows that the counter moves when media flows, which gives meaning to the test that expects
    // it to stay 0.
    EXPECT_GT(mirror().counters().write_packets_total.load(), 0u);

    // The pipeline stops: the session ends by its idle limit though the browser stays.
    source_->terminate(1s);
    EXPECT_TRUE(eventually([&] { return mirror().peer_count() == 0; }, 45s));
    EXPECT_EQ(peer_count(), 0u);
}

TEST_F(PreviewEndToEnd, AClientHelloRightAfterTheBrowsersCheckIsAnsweredWithoutARetransmission) {
    start_source();
    const auto& peer = start_peer({"--frames", "1", "--seconds", "10"});
    ASSERT_EQ(connect(peer).status, 200);
    const auto result = peer.result();
    ASSERT_TRUE(result);
    // The timings below are read only once a frame has arrived, which proves that the handshake
    // completed.
    ASSERT_GE(result->at("frames").to_number<int>(), 1);
    // The browser sends its ClientHello as soon as its nominating check is answered, before the
    // server's own check of the pair can be: the answer waits for the path, not for a timer.
    const auto hello_after_check = result->at("client_hello_after_check").to_number<double>();
    const auto answered_after = result->at("server_hello_after_client_hello").to_number<double>();
    EXPECT_LT(hello_after_check, 0.1);
    // DTLS recommends a first retransmission timer of one second, so an answer within 0.2 s cannot
    // have waited for a repeated ClientHello.
    EXPECT_LT(answered_after, 0.2);
}

TEST_F(PreviewEndToEnd, TheBrowserSeesNoMarkerBeforeTheEndOfAnAccessUnit) {
    // A key frame every 10 frames gives about six within 60 frames; the default of 30 would give
    // about two.
    start_source(10);
    const auto& peer = start_peer({"--frames", "60", "--seconds", "15"});
    ASSERT_EQ(connect(peer).status, 200);
    const auto result = peer.result();
    ASSERT_TRUE(result);
    // Six key frames or so, each led by its parameter sets.
    EXPECT_GE(result->at("frames").to_number<int>(), 60);
    // In H.264 over RTP the marker bit belongs on the last packet of an access unit. Parameter
    // sets travel ahead of the picture they lead, so a marker on one of them would count as early.
    EXPECT_EQ(result->at("early_markers").to_number<int>(), 0);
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
    // Checked again after both results: the hold keeps the browsers connected, so neither session
    // may have displaced the other while decoding.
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
    // "a=fingerprint:sha-256 " is 22 characters long, so this is the first hex digit of the
    // digest. Swapping it for another digit keeps the line well formed.
    auto& digit = (*offer)[at + 22];
    digit = digit == 'A' ? 'B' : 'A';
    const auto reply = post_offer(*offer);
    // The offer is still accepted, because the fingerprint can be compared only when the browser
    // presents its certificate in the DTLS handshake.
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
    // One offer can be posted repeatedly, each post taking a place of its own. The posts and the
    // count below must fit within the 30 second limit, or the earliest sessions would start to
    // free their places.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(post_offer(*offer).status, 200) << i;
    const auto refused = post_offer(*offer);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(boost::json::parse(refused.body), (boost::json::object{{"error", "too many preview sessions"}}));
    EXPECT_EQ(peer_count(), 16u);
    // An offer is read before it asks for a place: one that cannot be served is told so.
    auto vp8_only = std::regex_replace(*offer, std::regex("H264/90000"), "VP8/90000");
    // Sent while all 16 places are taken: a 400 instead of a 503 shows that the content is judged
    // before the capacity.
    const auto unservable = post_offer(vp8_only);
    EXPECT_EQ(unservable.status, 400);
    EXPECT_EQ(unservable.body, R"({"error":"Browser WebRTC offer does not include H264 video support"})");
    // Nobody completes ICE: every session closes once its connection limit passes.
    EXPECT_TRUE(eventually([&] { return mirror().peer_count() == 0; }, 45s));
    // The offer refused with 503 earlier now succeeds, so expired sessions really give their
    // places back.
    EXPECT_EQ(post_offer(*offer).status, 200);
}

TEST_F(PreviewEndToEnd, OffersTheTrackCannotBeSentOnAreRefusedAndAcceptedOnesArePrimed) {
    const auto& peer = start_peer({"--offer-only"});
    const auto offer = peer.offer();
    ASSERT_TRUE(offer);
    auto mode_0 = *offer;
    // Offset 19 is the digit after "packetization-mode=". Each pass removes one match, so the loop
    // ends when no mode 1 is left. Mode 0 does not allow a NAL unit to be split over several
    // packets.
    for (std::size_t at; (at = mode_0.find("packetization-mode=1")) != std::string::npos;) mode_0[at + 19] = '0';
    auto reply = post_offer(mode_0);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error":"Browser WebRTC offer does not include H264 video support"})");

    // Payload types are numbers from 0 to 127; anything else is a refusal, not a failure.
    for (const auto& [type, shown] : std::vector<std::pair<std::string, std::string>>{
             {"x", R"(\"x\")"}, {"300", R"(\"300\")"}, {"-5", R"(\"-5\")"}}) {
        const auto bad = std::regex_replace(*offer, std::regex("a=rtpmap:[0-9]+ H264"), "a=rtpmap:" + type + " H264");
        reply = post_offer(bad);
        EXPECT_EQ(reply.status, 400) << type;
        EXPECT_EQ(reply.body, R"({"error":"set remote WebRTC offer: the payload type )" + shown +
                                  R"( is not a number from 0 to 127"})");
    }

    test::LogCapture preview_log("brix_server::services::webrtc_preview");
    auto with_tcp = *offer;
    // One TCP candidate is added ahead of the browser's own, which stay in place, so the offer
    // remains usable and the log must report exactly one dropped.
    with_tcp.insert(with_tcp.find("a=candidate:"),
                    "a=candidate:9 1 TCP 1518280447 10.29.0.2 9 typ host tcptype active\r\n");
    test::LogCapture api_log("brix_server::api::camera");
    reply = post_offer(with_tcp);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(preview_log.count("Dropped 1 TCP ICE candidate(s) from WebRTC preview offer"), 1u);
    // The capture was set up before the request so that no line is missed. The skip messages are
    // the evidence that both the initial and the delayed priming were attempted; they are waited
    // for, as they need not be logged by the time the reply arrives.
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
    // Succeeds although the application is already up: the mirror takes its port when an offer
    // needs it, not at startup.
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const auto& peer = start_peer({"--offer-only"});
    const auto offer = peer.offer();
    ASSERT_TRUE(offer);
    const auto refused = post_offer(*offer);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(boost::json::parse(refused.body),
              (boost::json::object{{"error", "bind WebRTC RTP mirror 127.0.0.1:5800: Address already in use"}}));
    ::close(holder);
    // The same offer is repeated, showing that the failed bind left nothing behind that blocks a
    // later attempt.
    const auto accepted = post_offer(*offer);
    EXPECT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_TRUE(mirror().running());
}

TEST_F(PreviewEndToEnd, CandidatesAtTheServersOwnPortsOrLoopbackGetNoChecks) {
    // The telemetry link on its usual port with a fixed flight controller: every datagram from
    // anyone else reaches the link's count of foreign datagrams, MAVLink or not.
    telemetry::TelemetryConfig config;
    config.connection_type = "udp";
    config.udp_bind_port = kMavlinkPort;
    config.udp_peer_host = "10.29.0.2";
    config.udp_peer_port = kMavlinkPort;
    auto& telemetry = *app_->services().telemetry;
    ASSERT_TRUE(telemetry.start(config, {}));

    UdpListener on_loopback("127.0.0.1");
    UdpListener on_device(kDeviceAddress);
    const auto& peer = start_peer({"--offer-only"});
    const auto offer = peer.offer();
    ASSERT_TRUE(offer);
    // The refused candidates come first by priority: their checks would go out before the last one's.
    const auto aimed = with_candidates(*offer, candidate_line(1, 2130706431, kDeviceAddress, kMavlinkPort) +
                                                   candidate_line(2, 2130706430, "127.0.0.1", on_loopback.port()) +
                                                   candidate_line(3, 2130706429, "::1", kMavlinkPort) +
                                                   candidate_line(4, 2130706428, kDeviceAddress, on_device.port()));
    const auto reply = post_offer(aimed);
    ASSERT_EQ(reply.status, 200) << reply.body;

    // The checks go out, to the one candidate that names neither loopback nor a port of ours.
    EXPECT_GT(on_device.received(10s), 0u);
    // A second datagram shows that checking has gone on past the first one, so the zero counts
    // below are not just a matter of looking too early.
    EXPECT_TRUE(eventually([&] { return on_device.received() >= 2; }, 10s));
    EXPECT_EQ(on_loopback.received(), 0u);
    EXPECT_EQ(telemetry.transport_status().foreign_datagrams, 0u);
    // Checked beside the foreign count, so a datagram is noticed whether the link rejected it or
    // took it as its controller's.
    EXPECT_EQ(telemetry.cells().rx_bytes.total(), 0u);
    ASSERT_TRUE(telemetry.stop());
}

TEST_F(PreviewEndToEnd, TheServerBinarySendsNothingToItsOwnMavlinkPort) {
    // Declared before the server process, so the data directory is removed only after the process
    // object is gone. The inner block closes the database before the server opens it.
    TempDir data;
    {
        // A link that learns its flight controller from the first datagram, as a device ships.
        auto database = open_migrated_database(data / "zub.db");
        database->lock()->exec("UPDATE users SET password_changed = 1");
        database->lock()->exec("UPDATE camera_config SET hls_enabled = 1, encoder_codec = 'h264' WHERE id = 1");
        database->lock()->exec("UPDATE telemetry_config SET enabled = 1, connection_type = 'udp', udp_bind_port = " +
                               std::to_string(kMavlinkPort) + " WHERE id = 1");
    }
    // A separate process in the same namespace as the fixture's application, so its mirror gets
    // port 5802 instead of the default 5800.
    ServerProcess server({"ZUB_DATA_DIR=" + data.path().string(), "ZUB_SYSROOT=" + (data / "root").string(),
                          "ZUB_JWT_SECRET=" + std::string(kTestJwtSecret), "ZUB_LOG=info", "ZUB_ARCH=aarch64",
                          "ZUB_OTA_ENABLED=0", "ZUB_BACKUP_AUTO_ENABLED=0", "ZUB_CAMERA_WEBRTC_RTP_PORT=5802"},
                         data / "stderr.log");
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto telemetry_status = [&] {
        const auto reply = call_as(server.port(), admin_claims(), {.target = "/api/telemetry/status"});
        return boost::json::parse(reply.body).as_object();
    };
    // The link must be open before the offer is posted; with a closed socket the zero counts at
    // the end would prove nothing.
    ASSERT_TRUE(eventually([&] { return telemetry_status().at("transport").at("open").as_bool(); }));

    UdpListener on_device(kDeviceAddress);
    const auto& peer = start_peer({"--offer-only"});
    const auto offer = peer.offer();
    ASSERT_TRUE(offer);
    const auto aimed = with_candidates(*offer, candidate_line(1, 2130706431, kDeviceAddress, kMavlinkPort) +
                                                   candidate_line(2, 2130706430, kDeviceAddress, on_device.port()));
    const auto reply =
        call_as(server.port(), admin_claims(),
                {.method = "POST",
                 .target = "/api/camera/webrtc-offer",
                 .headers = {{"Content-Type", "application/json"}},
                 .body = boost::json::serialize(boost::json::object{{"type", "offer"}, {"sdp", aimed}})});
    ASSERT_EQ(reply.status, 200) << reply.body;

    EXPECT_TRUE(eventually([&] { return on_device.received() >= 2; }, 10s));
    const auto status = telemetry_status();
    // The telling count here: with no fixed controller, the link would adopt the sender of a first
    // datagram instead of counting it as foreign.
    EXPECT_EQ(status.at("rx_bytes_total"), 0);
    EXPECT_EQ(status.at("transport").at("foreign_datagrams"), 0);
}

TEST_F(PreviewEndToEnd, AtMostTenCandidatesOfAnOfferAreChecked) {
    std::vector<std::unique_ptr<UdpListener>> listeners;
    std::string candidates;
    for (int i = 0; i < 11; ++i) {
        const auto& listener = *listeners.emplace_back(std::make_unique<UdpListener>(kDeviceAddress));
        // Rising priority: without the limit the last would be the first checked.
        candidates += candidate_line(i + 1, 2130706421 + i, kDeviceAddress, listener.port());
    }
    const auto& peer = start_peer({"--offer-only"});
    const auto offer = peer.offer();
    ASSERT_TRUE(offer);
    const auto reply = post_offer(with_candidates(*offer, candidates));
    ASSERT_EQ(reply.status, 200) << reply.body;

    EXPECT_TRUE(eventually(
        [&] {
            // Stops at the first listener still without a datagram and is retried. Totals are kept
            // and unread datagrams stay queued in their sockets, so nothing is lost between
            // rounds.
            return std::all_of(listeners.begin(), listeners.end() - 1,
                               [](const auto& listener) { return listener->received() > 0; });
        },
        20s));
    EXPECT_EQ(listeners.back()->received(), 0u);
}

TEST_F(PreviewEndToEnd, ABrowserOnTheDeviceItselfStillConnects) {
    start_source();
    // Run in the server's own namespace, so the browser's address is one of the device's. Refusing
    // the device's address as a whole, rather than just the server's ports on it, would break this
    // case.
    const auto& peer = start_peer({"--frames", "10", "--seconds", "10"}, true);
    const auto reply = connect(peer);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto result = peer.result();
    ASSERT_TRUE(result);
    EXPECT_GE(result->at("frames").to_number<int>(), 10);
}

}  // namespace
}  // namespace brix::test
