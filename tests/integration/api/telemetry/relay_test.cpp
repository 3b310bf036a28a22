// The MAVLink WebSocket relay in the test process, fed straight into the service's frame
// broadcast as the link thread feeds it, so a test can publish far faster than a link brings
// frames: a client that stops reading loses the oldest frames, every one of them counted.
#include <gtest/gtest.h>

#include "services/telemetry/telemetry_service.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/websocket_client.hpp"

namespace brix {
namespace {

using telemetry::Frame;

TEST(TelemetryRelay, AClientThatStopsReadingLosesTheOldestFramesAllCountedInDrops) {
    test::AppFixture app;
    auto& service = *app.services().telemetry;
    telemetry::TelemetryConfig config;
    config.connection_type = "udp";
    config.udp_bind_port = 0;
    ASSERT_TRUE(service.start(config, {}));
    auto& relay = service.cells().ws_relay;

    test::WebSocketClient client(app.port(), "/api/telemetry/mavlink.ws",
                                 {{"Authorization", "Bearer " + test::session_token(test::admin_claims())}});
    ASSERT_EQ(client.handshake().status, 101);
    ASSERT_TRUE(test::eventually([&] { return relay.clients.load() == 1; }));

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
        const auto message = client.receive();
        ASSERT_TRUE(message) << received << " of " << published;
        if (*message == std::string(last->begin(), last->end())) break;
        ++received;
    }
    EXPECT_EQ(received + relay.drops.load(), published);
    EXPECT_EQ(relay.clients.load(), 1u);
    EXPECT_TRUE(test::eventually([&] { return relay.packets_tx.load() == received + 1; }));
    client.close();
    EXPECT_TRUE(test::eventually([&] { return relay.clients.load() == 0; }));
    ASSERT_TRUE(service.stop());
}

}  // namespace
}  // namespace brix
