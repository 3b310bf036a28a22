// The MAVLink WebSocket relay in the test process, fed straight into the service's frame
// broadcast as the link thread feeds it, so a test can publish far faster than a link brings
// frames: a client that stops reading loses the oldest frames, every one of them counted, and one
// that reads too slowly to keep up is closed.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "services/telemetry/telemetry_service.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/websocket_client.hpp"

namespace brix {
namespace {

using telemetry::Frame;
using namespace std::chrono_literals;

// Telemetry running on a UDP port nobody writes to, and one admin client of the relay.
class TelemetryRelay : public testing::Test {
protected:
    void SetUp() override {
        telemetry::TelemetryConfig config;
        config.connection_type = "udp";
        config.udp_bind_port = 0;
        ASSERT_TRUE(service.start(config, {}));
        client.emplace(app.port(), "/api/telemetry/mavlink.ws",
                       std::vector<std::pair<std::string, std::string>>{
                           {"Authorization", "Bearer " + test::session_token(test::admin_claims())}});
        ASSERT_EQ(client->handshake().status, 101);
        ASSERT_TRUE(test::eventually([&] { return relay.clients.load() == 1; }));
    }
    void TearDown() override { ASSERT_TRUE(service.stop()); }

    test::LogCapture log{"brix_server::api::telemetry"};
    test::AppFixture app;
    telemetry::TelemetryService& service = *app.services().telemetry;
    telemetry::RelayCounters& relay = service.cells().ws_relay;
    std::optional<test::WebSocketClient> client;  // once telemetry runs: the upgrade needs it
};

TEST_F(TelemetryRelay, AClientThatStopsReadingLosesTheOldestFramesAllCountedInDrops) {
    // The client reads nothing while frames pour in, until the socket and the queues are full.
    const auto frame = std::make_shared<const Frame>(280, std::uint8_t{0xFD});
    std::uint64_t published = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (relay.drops.load() == 0 && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 1000; ++i) service.cells().ws_broadcast.publish(frame);
        published += 1000;
    }
    ASSERT_GT(relay.drops.load(), 0u);
    const auto last = std::make_shared<const Frame>(Frame{0xFD, 0x01, 0x02});
    service.cells().ws_broadcast.publish(last);

    // Reading again, it gets the newest frames; with the dropped ones they make up the lot.
    std::uint64_t received = 0;
    for (;;) {
        const auto message = client->receive();
        ASSERT_TRUE(message) << received << " of " << published;
        if (*message == std::string(last->begin(), last->end())) break;
        ++received;
    }
    EXPECT_EQ(received + relay.drops.load(), published);
    EXPECT_EQ(relay.clients.load(), 1u);
    EXPECT_TRUE(test::eventually([&] { return relay.packets_tx.load() == received + 1; }));
    client->close();
    EXPECT_TRUE(test::eventually([&] { return relay.clients.load() == 0; }));
}

// A ground station on a thin link: one frame a second read against 80 arriving. The kernel's
// buffers would hide that for many minutes; the late answers to the pings show it at once.
TEST_F(TelemetryRelay, AClientThatReadsFarTooSlowlyIsClosedAsSuchItsLostFramesCounted) {
    std::jthread flight_controller([&](std::stop_token stop) {
        const auto frame = std::make_shared<const Frame>(40, std::uint8_t{0xFD});
        while (!stop.stop_requested()) {
            service.cells().ws_broadcast.publish(frame);
            std::this_thread::sleep_for(12500us);
        }
    });

    const std::string closed = "mavlink.ws client closed: no answer to a ping for 30 s";
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (log.count(closed) == 0 && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(client->next_event());
        std::this_thread::sleep_for(1s);
    }
    flight_controller.request_stop();
    EXPECT_EQ(log.count(closed), 1u);
    EXPECT_EQ(log.count("mavlink.ws client reads too slowly: dropping its oldest frames"), 1u);

    // What had reached the client is still there to read, then the close that says why.
    std::optional<test::WebSocketEvent> event;
    while ((event = client->next_event()) && event->kind != test::WebSocketEvent::Kind::kClose) {
    }
    ASSERT_TRUE(event);
    EXPECT_EQ(event->close_code, 1008);
    EXPECT_EQ(event->payload, "reading too slowly");
    EXPECT_FALSE(client->next_event());  // the client's answer to the close, and the end
    EXPECT_TRUE(test::eventually([&] { return relay.clients.load() == 0; }));
    EXPECT_GT(relay.drops.load(), 0u);
}

}  // namespace
}  // namespace brix
