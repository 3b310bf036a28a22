// The HTTP server: I/O threads that read requests and write answers, and a blocking pool that
// runs the application (layers and handlers) for each request whose way through it may block.
// bind and run are called by one thread; stop may be called from any thread, also from a
// signal-waiting thread.
#pragma once

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/application.hpp"
#include "http/connection_registry.hpp"
#include "http/trusted_proxies.hpp"

namespace brix::http {

struct ServerOptions {
    ServerOptions();
    std::size_t io_threads;          // one per processor, 2 when the count is unknown
    std::size_t pool_threads;        // handlers may block on the database and helper programs
    std::size_t eager_pool_threads;  // busy pool threads before tasks wait rather than wake more
    std::chrono::seconds shutdown_timeout{30};
    // Lowered further to what the descriptor limit leaves room for.
    ConnectionCaps connection_caps{};
    // The reverse proxies whose X-Forwarded-For names a request's client.
    TrustedProxies trusted_proxies = TrustedProxies::from_env();
};

enum class StopMode {
    kGraceful,   // no new connections; answers in flight get up to the shutdown timeout
    kImmediate,  // everything ends now
};

class Server {
public:
    explicit Server(std::shared_ptr<const Application> app, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds every address the host resolves to; succeeds when at least one was bound.
    std::expected<void, std::string> bind(const std::string& host, std::uint16_t port);
    // The ports actually bound, in binding order (a port of 0 gets one from the system).
    std::vector<std::uint16_t> ports() const;

    // Serves until stopped; an error when the server could not start its threads.
    std::expected<void, std::string> run();
    void stop(StopMode mode);

    // Runs the work once on each I/O thread and once on the blocking pool, after what is queued
    // there: a look at whether the loops and the pool still turn. The number of runs to come. Any
    // thread; work posted once the server stopped never runs.
    std::size_t post_beat(const std::function<void()>& work);

    // Starts a thread that waits for these (blocked) signals: SIGTERM stops gracefully, SIGINT
    // and SIGQUIT at once. The thread outlives the server but never holds it past its destructor,
    // so what the server owns (the application and its database) is released when it is.
    std::expected<void, std::string> stop_on_signals(const sigset_t& signals);

private:
    struct Impl;
    struct SignalWatch;
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<SignalWatch> signal_watch_;
};

}  // namespace brix::http
