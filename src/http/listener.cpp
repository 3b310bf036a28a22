/*
 * Turns a listening port into running sessions. open prepares the socket and start queues the
 * first wait on the strand; from there do_wait and on_ready take turns, each readiness event
 * draining the accept queue before the next wait is armed. Every handler holds a shared reference
 * to the listener, so it lives as long as a wait or the retry timer is pending. stop closes the
 * acceptor on the same strand, which ends a pending wait with an error and so breaks the cycle.
 */
#include "http/listener.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "error/errno_text.hpp"
#include "http/fail.hpp"
#include "logger/process_log.hpp"

namespace brix::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr int kBacklog = 1024;

}  // namespace

Listener::Listener(asio::io_context& io, SessionContext& context, PickContext pick_context)
    : pick_context_(std::move(pick_context)),
      strand_(asio::make_strand(io)),
      acceptor_(strand_),
      retry_(strand_),
      context_(context) {}

std::expected<std::shared_ptr<Listener>, std::string> Listener::open(asio::io_context& io,
                                                                     const tcp::endpoint& endpoint,
                                                                     SessionContext& context,
                                                                     PickContext pick_context) {
    auto listener = std::make_shared<Listener>(io, context, std::move(pick_context));
    auto& acceptor = listener->acceptor_;
    // Asio opens sockets without close-on-exec; helper programs must not inherit them.
    const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text());
    // An address of the device that is not up yet (its network still starting) is bound all the
    // same, and served once it comes; the option holds for IPv6 sockets too.
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
    boost::system::error_code ec;
    acceptor.assign(endpoint.protocol(), fd, ec);
    // Each step runs only while ec is clear, so the first failure skips the rest and its message
    // is the one returned below.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(kBacklog, ec);
    // on_ready calls accept4 until it reports EAGAIN; on a blocking socket the call after the last
    // waiting connection would hang the strand's thread.
    if (!ec) acceptor.native_non_blocking(true, ec);
    if (ec) return std::unexpected(ec.message());
    // Read back from the socket, since an endpoint with port 0 lets the system choose; port() then
    // gives the number really bound.
    listener->port_ = acceptor.local_endpoint(ec).port();
    return listener;
}

void Listener::start() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->do_wait(); });
}

void Listener::stop() {
    asio::post(strand_, [self = shared_from_this()] {
        boost::system::error_code ec;
        self->retry_.cancel();
        self->acceptor_.close(ec);
    });
}

void Listener::do_wait() {
    acceptor_.async_wait(tcp::acceptor::wait_read,
                         [self = shared_from_this()](boost::system::error_code ec) { self->on_ready(ec); });
}

void Listener::on_ready(boost::system::error_code ec) {
    if (ec) return fail(ec, "accept");
    while (true) {
        const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // EAGAIN means the queue is empty; the last two concern a single attempt, and the new
            // wait fires at once if more connections are queued.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) break;
            // Out of descriptors or memory: wait a little instead of spinning on a ready socket.
            static const auto log = log::target("brix_server::http");
            log->warn("accept failed: {}", errno_text());
            retry_.expires_after(100ms);
            retry_.async_wait([self = shared_from_this()](boost::system::error_code e) {
                if (!e) self->do_wait();
            });
            // Leaves without the do_wait below, as the timer's handler arms the next wait; doing
            // both would leave two waits running.
            return;
        }
        auto& lane = pick_context_();
        // A lane has one thread, so its connections need no strand.
        tcp::socket socket(lane.io);
        boost::system::error_code assigned;
        socket.assign(acceptor_.local_endpoint(assigned).protocol(), fd, assigned);
        // The socket did not take fd, so nothing else would close it.
        if (assigned) {
            ::close(fd);
            continue;
        }
        socket.set_option(tcp::no_delay(true), assigned);
        auto session = std::make_shared<HttpSession>(std::move(socket), context_);
        if (!context_.registry.add(session, session->peer(), session->from_proxy())) {
            session->refuse_busy();
            continue;
        }
        session->start(lane.sweeper);
    }
    do_wait();
}

}  // namespace brix::http
