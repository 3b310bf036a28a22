/*
 * Starts a non-blocking connect, then polls until the socket is decided, the limit passes or the
 * cancel event fires. Each early return closes the socket through UniqueFd; on success the caller
 * gets it still non-blocking.
 */
#include "platform/tcp_connect.hpp"

#include <poll.h>

#include <cerrno>

namespace brix::platform {

std::expected<UniqueFd, int> connect_within(const sockaddr* address, socklen_t length, std::chrono::milliseconds limit,
                                            const WakeEvent* cancel) {
    UniqueFd fd(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(errno);
    if (::connect(fd.get(), address, length) == 0) return fd;
    if (errno != EINPROGRESS) return std::unexpected(errno);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Recomputed each round so that interruptions don't extend the limit: with 500 ms, a
        // signal after 200 leaves 300.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(ETIMEDOUT);
        // poll ignores a negative descriptor and leaves its revents zero, so no cancel event means
        // no cancellation.
        pollfd watched[2] = {{.fd = fd.get(), .events = POLLOUT, .revents = 0},
                             {.fd = cancel ? cancel->fd() : -1, .events = POLLIN, .revents = 0}};
        const int ready = ::poll(watched, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::unexpected(errno);
        if (watched[1].revents != 0) return std::unexpected(ECANCELED);
        if (watched[0].revents == 0) continue;
        // Polling ready means only that the attempt has ended; SO_ERROR tells whether it
        // succeeded.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return std::unexpected(errno);
        if (error != 0) return std::unexpected(error);
        return fd;
    }
}

}  // namespace brix::platform
