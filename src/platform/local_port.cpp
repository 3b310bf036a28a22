/*
 * Asks the kernel for a socket's port with getsockname, and finds a free UDP port by binding a
 * throwaway socket and reading back what it got.
 */
#include "platform/local_port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include "error/errno_text.hpp"
#include "platform/unique_fd.hpp"

namespace brix::platform {

std::uint16_t local_port(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    return 0;
}

std::expected<std::uint16_t, std::string> free_loopback_udp_port() {
    const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    // sin_port stays zero from the initialiser, which makes bind pick an unused port.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The text is built before fd's destructor closes the socket, so errno is still the failed
        // call's.
        return std::unexpected(errno_text());
    }
    return local_port(fd.get());
}

}  // namespace brix::platform
