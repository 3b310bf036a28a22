// The real application over a temporary data directory, with a few test routes beside the real
// table, served on an ephemeral loopback port.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app.hpp"
#include "auth/claims.hpp"
#include "services/telemetry/link/serial_port_enumerator.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace brix::test {

// The routes the tests add: a JSON echo of the decoded body, an AppError thrower, a handler
// that sets a security header itself, a raw-body route, a chunked stream, an answer larger than
// the socket buffers, two WebSocket routes and a route on an API path the raw-path rule must
// protect.
void add_test_routes(http::Router& router);
// The body of GET /api/test/large: 24 MiB of letters.
const std::string& large_text();
// GET /api/test/ws-burst/{drop|close} pushes this many binary messages of one shared buffer,
// then the text "end".
inline constexpr std::size_t kBurstFrames = 1500;
inline constexpr std::size_t kBurstFrameBytes = 64 * 1024;

// The session secret the fixture's application signs with.
inline constexpr std::string_view kTestJwtSecret = "test-session-secret-0123456789abcdef";

struct AppOptions {
    // Create the web directory with an index.html.
    bool with_web = true;
    // Where the onboarding status probes: nowhere unless a test hands in loopback targets.
    std::vector<device::ProbeTarget> probe_targets{};
    // The networks whose peers the gate admits without a token, written as ZUB_TRUST_LOCAL_CIDR.
    std::string_view trusted_networks = {};
    // Answer every request the gate passes with the identity it admitted ("sub|username|role",
    // or "none"), in place of the router, so any path shows what the gate decided.
    bool report_identity = false;
    // The loopback address to serve on: "127.0.0.1" or "::1".
    std::string_view host = "127.0.0.1";
    // The serial devices the port list sees, kept by the test for the fixture's life; nothing
    // means the machine's own.
    const telemetry::SerialPortEnumerator* serial_ports = nullptr;
    http::ConnectionCaps connection_caps = {};
    // The loopback addresses that stand for reverse proxies, written as ZUB_TRUSTED_PROXIES.
    std::string_view trusted_proxies = {};
    // Whether the built-in administrator has changed its initial password, as admin_claims()
    // says (the gate holds a session to its account's row); false for the first-run state.
    bool admin_password_changed = true;
};

// For tests of the HTTP mechanics, whose test routes under /api/ are reached without a token:
// the loopback client is a trusted peer.
inline const AppOptions kTrustLoopback{.trusted_networks = "127.0.0.0/8"};

// The built-in administrator's claims, valid for a day from now.
auth::Claims admin_claims();
// A session token for the claims, signed with kTestJwtSecret.
std::string session_token(const auth::Claims& claims);
// The call on a fresh connection to the port, with the claims' session token as its bearer.
HttpReply call_as(std::uint16_t port, const auth::Claims& claims, HttpCall call, std::string_view host = "127.0.0.1");

class AppFixture {
public:
    // The application has every shared service, over a migrated database whose administrator
    // password is kAdminPassword (changed unless the options say otherwise), with its device paths under sysroot()
    // (empty at first).
    explicit AppFixture(AppOptions options);
    explicit AppFixture(bool with_web = true) : AppFixture(AppOptions{.with_web = with_web}) {}

    std::uint16_t port() const { return server_->port(); }
    const TempDir& data() const { return data_; }
    std::filesystem::path sysroot() const { return data_ / "sysroot"; }
    HttpReply call(const HttpCall& c) const { return http_call(port(), c, host_); }
    HttpReply get(const std::string& target) const { return call({.target = target}); }
    HttpReply call_as(const auth::Claims& claims, HttpCall c) const {
        return test::call_as(port(), claims, std::move(c), host_);
    }
    TestServer& server() { return *server_; }
    const Services& services() const { return services_; }

private:
    std::string host_;
    TempDir data_;
    Services services_;
    std::unique_ptr<TestServer> server_;
};

// The claims of a "readonly" account ("ro", id "user-ro"), valid for a day.
auth::Claims readonly_claims();
// The same, with the account row put into the fixture's database when it is not there yet.
auth::Claims readonly_claims(const AppFixture& app);

// Where the dish status route looks unless a test says otherwise: a closed loopback port.
inline constexpr const char* kClosedDishEndpoint = "http://127.0.0.1:1";
// Where the speed test measures unless a test says otherwise: a closed loopback port.
inline constexpr const char* kClosedSpeedTestUrl = "http://127.0.0.1:1";

inline constexpr std::string_view kIndexHtml = "<!doctype html><title>Zub</title>";

}  // namespace brix::test
