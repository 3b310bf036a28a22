// The real application over a temporary data directory, with a few test routes beside the real
// table, served on an ephemeral loopback port.
#pragma once

#include <memory>
#include <vector>

#include "app.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace brix::test {

// The routes the tests add: a JSON echo of the decoded body, an AppError thrower, a handler
// that sets a security header itself, a raw-body route, a chunked stream and a route on an API
// path the raw-path rule must protect.
void add_test_routes(http::Router& router);

// The session secret the fixture's application signs with.
inline constexpr std::string_view kTestJwtSecret = "test-session-secret-0123456789abcdef";

struct AppOptions {
    // Create the web directory with an index.html.
    bool with_web = true;
    // Where the onboarding status probes: nowhere unless a test hands in loopback targets.
    std::vector<onboarding::ProbeTarget> probe_targets{};
};

class AppFixture {
public:
    // The application has every shared service, over a migrated database whose administrator
    // password is kAdminPassword, with its device paths under sysroot() (empty at first).
    explicit AppFixture(AppOptions options);
    explicit AppFixture(bool with_web = true) : AppFixture(AppOptions{.with_web = with_web}) {}

    std::uint16_t port() const { return server_->port(); }
    const TempDir& data() const { return data_; }
    std::filesystem::path sysroot() const { return data_ / "sysroot"; }
    HttpReply call(const HttpCall& c) const { return http_call(port(), c); }
    HttpReply get(const std::string& target) const { return call({.target = target}); }
    TestServer& server() { return *server_; }
    const AppState& state() const { return state_; }

private:
    TempDir data_;
    AppState state_;
    std::unique_ptr<TestServer> server_;
};

inline constexpr std::string_view kIndexHtml = "<!doctype html><title>Zub</title>";

}  // namespace brix::test
