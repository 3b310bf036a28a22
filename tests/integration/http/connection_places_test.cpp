// The connection places under load from few addresses: many connections at once from one
// address are each answered, with a session or on a public route; with every place taken, the
// connections idle longest are closed, not the newcomer; and peers of the trusted network
// without credentials cannot keep the places a session needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/app_fixture.hpp"

namespace brix {
namespace {

using test::HttpClient;

std::string request(std::string_view target, std::string_view extra_headers = {}) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra_headers) + "\r\n";
}

std::string bearer_header() {
    return "Authorization: Bearer " + test::session_token(test::admin_claims()) + "\r\n";
}

// The status an administrator gets on a new connection from the address.
int admins_status(std::uint16_t port, const std::string& from) {
    HttpClient admin(port, "127.0.0.1", from);
    return admin
        .send({.target = "/api/auth/users",
               .headers = {{"Authorization", "Bearer " + test::session_token(test::admin_claims())}}})
        .status;
}

TEST(ConnectionPlaces, ManyConnectionsAtOnceFromOneAddressAreEachAnswered) {
    test::AppFixture app;
    const auto with_session = request("/api/auth/users", bearer_header());
    const auto public_route = request("/api/health");
    for (int round = 0; round < 3; ++round) {
        // Every connection is open before any asks, as a browser behind a proxy or a NAT opens them.
        std::vector<std::unique_ptr<HttpClient>> signed_in;
        std::vector<std::unique_ptr<HttpClient>> anonymous;
        for (int i = 0; i < 32; ++i) signed_in.push_back(std::make_unique<HttpClient>(app.port()));
        for (int i = 0; i < 24; ++i) anonymous.push_back(std::make_unique<HttpClient>(app.port()));
        for (auto& client : signed_in) client->write_raw(with_session);
        for (auto& client : anonymous) client->write_raw(public_route);
        for (auto& client : signed_in) EXPECT_EQ(client->read_reply().status, 200) << "round " << round;
        for (auto& client : anonymous) EXPECT_EQ(client->read_reply().status, 200) << "round " << round;
    }
}

TEST(ConnectionPlaces, WithEveryPlaceTakenTheConnectionsIdleLongestOfTheAddressHoldingMostAreClosed) {
    test::AppOptions options;
    options.connection_caps = {.total = 4};
    test::AppFixture app(options);
    std::vector<std::unique_ptr<HttpClient>> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<HttpClient>(app.port(), "127.0.0.1", "127.0.0.3"));
    // The second has a request answered: it is idle again, but since its answer.
    ASSERT_EQ(held[1]->send({.target = "/api/health"}).status, 200);

    HttpClient newcomer(app.port(), "127.0.0.1", "127.0.0.4");
    EXPECT_EQ(newcomer.send({.target = "/api/health"}).status, 200);
    EXPECT_TRUE(held[0]->closed_by_server());
    HttpClient next(app.port(), "127.0.0.1", "127.0.0.4");
    EXPECT_TRUE(held[2]->closed_by_server());
    EXPECT_EQ(held[1]->send({.target = "/api/health"}).status, 200);
    EXPECT_EQ(held[3]->send({.target = "/api/health"}).status, 200);
    EXPECT_EQ(next.send({.target = "/api/health"}).status, 200);

    // A session's newcomer still gets in, and so does the next client without one.
    EXPECT_EQ(admins_status(app.port(), "127.0.0.5"), 200);
    HttpClient last(app.port(), "127.0.0.1", "127.0.0.6");
    EXPECT_EQ(last.send({.target = "/api/health"}).status, 200);
}

TEST(ConnectionPlaces, BodiesStillComingGiveTheirPlacesToASessionsNewcomer) {
    test::AppOptions options;
    options.connection_caps = {.total = 4};
    test::AppFixture app(options);
    std::vector<std::unique_ptr<HttpClient>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<HttpClient>(app.port(), "127.0.0.1", "127.0.0.3"));
        // Its head is judged (the 100 says so) and its body is awaited.
        slow.back()->write_raw(
            "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Expect: 100-continue\r\nContent-Length: 64\r\n\r\n");
        ASSERT_EQ(slow.back()->read_reply().status, 100);
        slow.back()->write_raw("{");
    }
    EXPECT_EQ(admins_status(app.port(), "127.0.0.5"), 200);
    EXPECT_TRUE(slow.front()->closed_by_server());
}

TEST(ConnectionPlaces, AFloodFromTheTrustedNetworkLeavesRoomForASession) {
    test::AppOptions options = test::kTrustLoopback;
    options.connection_caps = {.total = 24};
    test::AppFixture app(options);
    // Four trusted addresses keep eight connections each, every one admitted by its address alone.
    std::vector<std::unique_ptr<HttpClient>> flood;
    for (int address = 3; address < 7; ++address) {
        const auto from = "127.0.0." + std::to_string(address);
        for (int i = 0; i < 8; ++i) {
            flood.push_back(std::make_unique<HttpClient>(app.port(), "127.0.0.1", from));
            ASSERT_EQ(flood.back()->send({.target = "/api/test/plain"}).status, 200);
        }
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_EQ(admins_status(app.port(), "127.0.0.9"), 200);
    }
}

}  // namespace
}  // namespace brix
