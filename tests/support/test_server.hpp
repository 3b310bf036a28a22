// The real HTTP server in the test process, on an ephemeral loopback port, serving a given
// application until the fixture goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "http/server.hpp"

namespace brix::test {

class TestServer {
public:
    // host: a loopback address, "127.0.0.1" or "::1".
    // proxies: the loopback addresses standing for reverse proxies in front (written as
    // ZUB_TRUSTED_PROXIES); none unless given, whatever the environment says.
    explicit TestServer(std::shared_ptr<http::Application> app, const std::string& host = "127.0.0.1",
                        http::ConnectionCaps caps = {}, std::string_view proxies = {});
    ~TestServer();

    std::uint16_t port() const { return port_; }
    http::Server& server() { return server_; }
    // Waits until run() has returned; false when it has not within the deadline.
    bool wait_stopped(std::chrono::seconds deadline);

private:
    http::Server server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopped_{false};
};

}  // namespace brix::test
