// One listening socket: accepts connections (close-on-exec, no Nagle delay) and starts a session
// for each on the I/O lane that pick_context names; when every place is taken and none idle can
// be closed for it, the connection is answered 503 and closed. The accept loop runs on the listener's
// own strand; stop may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "http/http_session.hpp"

namespace brix::http {

// One I/O thread's context and the sweeper of its connections' deadlines.
struct IoLane {
    boost::asio::io_context io{1};
    DeadlineSweeper sweeper{io};
};

class Listener : public std::enable_shared_from_this<Listener> {
public:
    using PickContext = std::function<IoLane&()>;

    // A socket bound to the endpoint and listening, or the system's reason it could not be.
    static std::expected<std::shared_ptr<Listener>, std::string> open(boost::asio::io_context& io,
                                                                      const boost::asio::ip::tcp::endpoint& endpoint,
                                                                      SessionContext& context,
                                                                      PickContext pick_context);
    Listener(boost::asio::io_context& io, SessionContext& context, PickContext pick_context);

    void start();
    void stop();
    std::uint16_t port() const { return port_; }

private:
    void do_wait();
    void on_ready(boost::system::error_code ec);

    PickContext pick_context_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    SessionContext& context_;
    std::uint16_t port_ = 0;
};

}  // namespace brix::http
