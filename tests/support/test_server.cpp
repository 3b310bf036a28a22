/*
 * Runs an application on a real server inside the test process: the constructor binds and starts a
 * thread, the destructor stops the server and joins it.
 */
#include "support/test_server.hpp"

#include <stdexcept>

namespace brix::test {

namespace {

http::ServerOptions small_server(http::ConnectionCaps caps, std::string_view proxies) {
    http::ServerOptions options;
    options.io_threads = 2;
    options.pool_threads = 4;
    options.connection_caps = caps;
    options.trusted_proxies = http::TrustedProxies::parse(proxies);
    return options;
}

}  // namespace

TestServer::TestServer(std::shared_ptr<http::Application> app, const std::string& host, http::ConnectionCaps caps,
                       std::string_view proxies)
    : server_(std::move(app), small_server(caps, proxies)) {
    // Port 0 lets the system choose. Binding before the thread starts means port_ is known once
    // the constructor returns, and a failure throws with no thread to join.
    if (auto bound = server_.bind(host, 0); !bound) throw std::runtime_error(bound.error());
    port_ = server_.ports().at(0);
    thread_ = std::thread([this] {
        (void)server_.run();
        stopped_ = true;
    });
}

TestServer::~TestServer() {
    // Must come before the join, which waits for run() to return.
    server_.stop(http::StopMode::kImmediate);
    thread_.join();
}

bool TestServer::wait_stopped(std::chrono::seconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!stopped_) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace brix::test
