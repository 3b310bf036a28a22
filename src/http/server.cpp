#include "http/server.hpp"

#include <atomic>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/connection_registry.hpp"
#include "http/http_session.hpp"
#include "http/listener.hpp"
#include "platform/named_thread.hpp"

namespace brix::http {

namespace asio = boost::asio;

namespace {

std::size_t processor_count() {
    const auto count = std::thread::hardware_concurrency();
    return count == 0 ? 2 : count;
}

}  // namespace

ServerOptions::ServerOptions() : io_threads(processor_count()), pool_threads(std::max<std::size_t>(8, 4 * io_threads)) {}

// Declaration order is destruction order backwards: connections still queued in the contexts
// are destroyed before the registry they report to.
struct Server::Impl {
    Impl(std::shared_ptr<const Application> application, ServerOptions server_options)
        : options(server_options), app(std::move(application)), context{*app, pool.get_executor(), registry} {}

    void stop(StopMode mode);

    ServerOptions options;
    ConnectionRegistry registry;
    std::shared_ptr<const Application> app;
    asio::io_context io;
    asio::io_context pool;
    asio::executor_work_guard<asio::io_context::executor_type> io_work{io.get_executor()};
    asio::executor_work_guard<asio::io_context::executor_type> pool_work{pool.get_executor()};
    SessionContext context;
    std::vector<std::shared_ptr<Listener>> listeners;
    asio::steady_timer shutdown_timer{io};
    std::atomic<bool> stopping{false};
};

void Server::Impl::stop(StopMode mode) {
    if (mode == StopMode::kImmediate) {
        io.stop();
        return;
    }
    if (stopping.exchange(true)) return;
    asio::post(io, [this] {
        for (auto& listener : listeners) listener->stop();
        shutdown_timer.expires_after(options.shutdown_timeout);
        shutdown_timer.async_wait([this](boost::system::error_code ec) {
            if (!ec) io.stop();
        });
        registry.drain([this] { io.stop(); });
    });
}

Server::Server(std::shared_ptr<const Application> app, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(app), options)) {}

Server::~Server() = default;

std::expected<void, std::string> Server::bind(const std::string& host, std::uint16_t port) {
    asio::ip::tcp::resolver resolver(impl_->io);
    boost::system::error_code ec;
    const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec) return std::unexpected(ec.message());
    std::string last_error = "Could not bind to address";
    for (const auto& entry : endpoints) {
        auto listener = Listener::open(impl_->io, entry.endpoint(), impl_->context);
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
    std::vector<std::thread> pool_threads;
    std::vector<std::thread> io_threads;
    std::string error;
    const auto start = [&](std::vector<std::thread>& threads, std::string name, asio::io_context& context) {
        if (!error.empty()) return;
        auto thread = spawn_named_thread(std::move(name), [&context] { context.run(); });
        if (thread)
            threads.push_back(std::move(*thread));
        else
            error = "failed to spawn HTTP thread: " + thread.error();
    };
    for (std::size_t i = 0; i < impl.options.pool_threads; ++i) start(pool_threads, "http-pool", impl.pool);
    for (std::size_t i = 0; i < impl.options.io_threads; ++i) start(io_threads, "http-io", impl.io);
    // A server short of threads stops rather than serve half-started.
    if (error.empty())
        for (auto& listener : impl.listeners) listener->start();
    else
        impl.io.stop();
    for (auto& thread : io_threads) thread.join();
    impl.pool.stop();
    for (auto& thread : pool_threads) thread.join();
    // Connections that never finished must not call back into a stopped server.
    impl.registry.drain(nullptr);
    if (!error.empty()) return std::unexpected(error);
    return {};
}

void Server::stop(StopMode mode) { impl_->stop(mode); }

std::expected<void, std::string> Server::stop_on_signals(const sigset_t& signals) {
    auto thread = spawn_named_thread("http-signals", [weak = std::weak_ptr(impl_), signals] {
        while (true) {
            int signal = 0;
            if (::sigwait(&signals, &signal) != 0) continue;
            auto impl = weak.lock();
            if (!impl) return;
            impl->stop(signal == SIGTERM ? StopMode::kGraceful : StopMode::kImmediate);
        }
    });
    if (!thread) return std::unexpected(thread.error());
    thread->detach();
    return {};
}

}  // namespace brix::http
