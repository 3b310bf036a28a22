/*
 * Waits in poll without a timeout on the socket and on a wake event, which a stop request signals.
 * The handler runs on this same thread, so no further datagram is read until it returns, and its
 * span points into the one buffer that the next receive overwrites.
 */
#include "platform/receive_datagrams.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "error/errno_text.hpp"
#include "platform/wake_event.hpp"

namespace brix::platform {

std::string receive_datagrams(const UniqueFd& socket, const std::stop_token& stop, std::size_t buffer_bytes,
                              const DatagramHandler& on_datagram) {
    const WakeEvent wake;
    // Declared after wake, so it is unregistered before the event it signals goes away.
    const std::stop_callback on_stop(stop, [&] { wake.signal(); });
    const auto buffer = std::make_unique<std::uint8_t[]>(buffer_bytes);
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{socket.get(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return errno_text();
        }
        // Checked before the socket, so a stop wins over datagrams still queued.
        if (fds[1].revents) break;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const auto n =
            ::recvfrom(socket.get(), buffer.get(), buffer_bytes, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return errno_text();
        }
        if (n > 0) on_datagram({buffer.get(), static_cast<std::size_t>(n)}, from);
    }
    return {};
}

}  // namespace brix::platform
