// One socket step of the test clients (connect, write, read) run as an asynchronous operation on
// the client's own io_context, to its end or a deadline. Asio's reactor retries a call that a
// signal interrupted, where the blocking form would fail the step with EINTR, and the deadline
// stands in for a socket timeout.
#pragma once

#include <chrono>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace brix::test {

inline constexpr std::chrono::seconds kSocketStepDeadline{10};

// start(handler) begins one operation on socket; handler takes the error code first. Returns the
// operation's error, or timed_out once the deadline passed (the socket's operations are then
// cancelled and their handlers run).
template <class Socket, class Start>
boost::system::error_code run_step(boost::asio::io_context& io, Socket& socket, Start&& start,
                                   std::chrono::milliseconds deadline = kSocketStepDeadline) {
    std::optional<boost::system::error_code> result;
    start([&result](boost::system::error_code ec, auto&&...) { result = ec; });
    io.restart();
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!result && io.run_one_until(until) > 0) {
    }
    if (result) return *result;
    socket.cancel();
    io.restart();
    while (!result && io.run_one() > 0) {
    }
    return boost::asio::error::timed_out;
}

// The same, throwing the step's failure as a boost::system::system_error.
template <class Socket, class Start>
void complete_step(boost::asio::io_context& io, Socket& socket, Start&& start,
                   std::chrono::milliseconds deadline = kSocketStepDeadline) {
    if (const auto ec = run_step(io, socket, std::forward<Start>(start), deadline))
        throw boost::system::system_error(ec);
}

}  // namespace brix::test
