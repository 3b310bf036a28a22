#include "http/server.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "device/cpu_count.hpp"
#include "http/blocking_pool.hpp"
#include "http/connection_registry.hpp"
#include "http/http_session.hpp"
#include "http/listener.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/named_thread.hpp"
#include "platform/worker_thread.hpp"

namespace brix::http {

namespace asio = boost::asio;

namespace {

// A connection holds its socket and may hold a file it sends; the rest of the process keeps a
// reserve of descriptors for the database, logs, listeners and helper programs' pipes.
ConnectionCaps within_descriptor_limit(ConnectionCaps caps) {
    constexpr std::uint64_t kReserve = 128;
    const auto limit = platform::descriptor_limit();
    const auto room = static_cast<std::size_t>(limit > kReserve + 2 ? (limit - kReserve) / 2 : 1);
    caps.total = std::min(caps.total, room);
    return caps;
}

}  // namespace

ServerOptions::ServerOptions()
    : io_threads(device::usable_cpu_count()),
      pool_threads(std::max<std::size_t>(8, 4 * io_threads)),
      eager_pool_threads(std::max<std::size_t>(2, io_threads / 2)) {}

// One I/O lane (context and deadline sweeper) per I/O thread, each connection on one of them:
// the threads share no queue and no lock. Declaration order is destruction order backwards:
// connections still queued in the pool and the contexts are destroyed before the registry they
// report to, and those in the pool before the contexts their sockets belong to.
struct Server::Impl {
    Impl(std::shared_ptr<const Application> application, ServerOptions server_options)
        : options(server_options),
          registry(within_descriptor_limit(options.connection_caps)),
          app(std::move(application)),
          pool(std::max<std::size_t>(1, options.eager_pool_threads)),
          context{*app, pool, registry, options.trusted_proxies} {
        for (std::size_t i = 0; i < std::max<std::size_t>(1, options.io_threads); ++i) {
            lanes.push_back(std::make_unique<IoLane>());
            io_work.emplace_back(lanes.back()->io.get_executor());
        }
        shutdown_timer.emplace(first_io());
    }

    void stop(StopMode mode);
    void stop_io() {
        for (auto& lane : lanes) lane->io.stop();
    }
    asio::io_context& first_io() { return lanes.front()->io; }
    IoLane& next_lane() { return *lanes[next.fetch_add(1, std::memory_order_relaxed) % lanes.size()]; }

    ServerOptions options;
    ConnectionRegistry registry;
    std::shared_ptr<const Application> app;
    std::vector<std::unique_ptr<IoLane>> lanes;
    BlockingPool pool;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> io_work;
    SessionContext context;
    std::vector<std::shared_ptr<Listener>> listeners;
    std::optional<asio::steady_timer> shutdown_timer;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
};

void Server::Impl::stop(StopMode mode) {
    if (mode == StopMode::kImmediate) {
        stop_io();
        return;
    }
    if (stopping.exchange(true)) return;
    asio::post(first_io(), [this] {
        for (auto& listener : listeners) listener->stop();
        shutdown_timer->expires_after(options.shutdown_timeout);
        shutdown_timer->async_wait([this](boost::system::error_code ec) {
            if (!ec) stop_io();
        });
        registry.drain([this] { stop_io(); });
    });
}

// Shared by the server and its detached signal waiter. The waiter reaches the server only under
// the mutex and while it is set; the destructor clears it under the same mutex, so it waits for a
// stop in progress and the waiter never holds the last reference to the server.
struct Server::SignalWatch {
    std::mutex mutex;
    Impl* server = nullptr;
};

Server::Server(std::shared_ptr<const Application> app, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(app), options)) {}

Server::~Server() {
    if (!signal_watch_) return;
    std::lock_guard lock(signal_watch_->mutex);
    signal_watch_->server = nullptr;
}

std::expected<void, std::string> Server::bind(const std::string& host, std::uint16_t port) {
    asio::ip::tcp::resolver resolver(impl_->first_io());
    boost::system::error_code ec;
    const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec) return std::unexpected(ec.message());
    std::string last_error = "Could not bind to address";
    for (const auto& entry : endpoints) {
        auto listener = Listener::open(impl_->first_io(), entry.endpoint(), impl_->context,
                                       [impl = impl_.get()]() -> IoLane& { return impl->next_lane(); });
        if (!listener) {
            last_error = listener.error();
            continue;
        }
        impl_->listeners.push_back(std::move(*listener));
    }
    if (impl_->listeners.empty()) return std::unexpected(last_error);
    return {};
}

std::vector<std::uint16_t> Server::ports() const {
    std::vector<std::uint16_t> ports;
    for (const auto& listener : impl_->listeners) ports.push_back(listener->port());
    return ports;
}

std::expected<void, std::string> Server::run() {
    auto& impl = *impl_;
    // A failure of any of these threads ends the process: a server without its acceptor or its
    // pool would only time out every request.
    std::vector<platform::WorkerThread> pool_threads;
    std::vector<platform::WorkerThread> io_threads;
    std::string error;
    const auto start = [&](std::vector<platform::WorkerThread>& threads, std::string name,
                           platform::WorkerThread::Body body) {
        if (!error.empty()) return;
        auto thread = platform::WorkerThread::start(std::move(name), std::move(body));
        if (thread)
            threads.push_back(std::move(*thread));
        else
            error = "failed to spawn HTTP thread: " + thread.error();
    };
    for (std::size_t i = 0; i < impl.options.pool_threads; ++i)
        start(pool_threads, "http-pool", [&impl](std::stop_token) { impl.pool.run(); });
    start(pool_threads, "http-pool-sup", [&impl](std::stop_token) { impl.pool.supervise(); });
    for (auto& lane : impl.lanes) start(io_threads, "http-io", [&lane](std::stop_token) { lane->io.run(); });
    // A server short of threads stops rather than serve half-started.
    if (error.empty())
        for (auto& listener : impl.listeners) listener->start();
    else
        impl.stop_io();
    for (auto& thread : io_threads) thread.stop();
    impl.pool.stop();
    for (auto& thread : pool_threads) thread.stop();
    // Connections that never finished must not call back into a stopped server, nor a completion
    // that fires later reach it.
    impl.registry.drain(nullptr);
    impl.registry.abandon_all();
    if (!error.empty()) return std::unexpected(error);
    return {};
}

void Server::stop(StopMode mode) {
    impl_->stop(mode);
}

std::size_t Server::post_beat(const std::function<void()>& work) {
    for (auto& lane : impl_->lanes) asio::post(lane->io, work);
    impl_->pool.post(work);
    return impl_->lanes.size() + 1;
}

std::expected<void, std::string> Server::stop_on_signals(const sigset_t& signals) {
    auto watch = std::make_shared<SignalWatch>();
    watch->server = impl_.get();
    auto thread = spawn_named_thread("http-signals", [watch, signals] {
        while (true) {
            int signal = 0;
            if (::sigwait(&signals, &signal) != 0) continue;
            std::lock_guard lock(watch->mutex);
            if (watch->server == nullptr) return;
            watch->server->stop(signal == SIGTERM ? StopMode::kGraceful : StopMode::kImmediate);
        }
    });
    if (!thread) return std::unexpected(thread.error());
    thread->detach();
    signal_watch_ = std::move(watch);
    return {};
}

}  // namespace brix::http
