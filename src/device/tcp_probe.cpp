/*
 * Starts a non-blocking connect for every target, then waits for all of them in one poll loop
 * under a shared deadline. Attempts that settle at once are recorded without polling; the rest go
 * into pending, with index mapping each back to its target. Every descriptor opened here is closed
 * before the result is returned normally.
 */
#include "device/tcp_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace brix::device {
namespace {

// A non-blocking connect under way; fd is -1 when it could not even start.
int start_connect(const ProbeTarget& target, bool& connected) {
    connected = false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(target.port);
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    // Text that is not dotted IPv4 fails here, before a socket exists.
    if (::inet_pton(AF_INET, std::string(target.ipv4).c_str(), &address.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // A connect may finish at once even on a non-blocking socket; the caller then has nothing
        // to poll for.
        connected = true;
    } else if (errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::vector<bool> tcp_reachable(std::span<const ProbeTarget> targets, std::chrono::milliseconds limit) {
    std::vector<bool> reached(targets.size(), false);
    std::vector<pollfd> pending;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        bool connected = false;
        const int fd = start_connect(targets[i], connected);
        if (fd < 0) continue;
        if (connected) {
            reached[i] = true;
            ::close(fd);
            continue;
        }
        pending.push_back({fd, POLLOUT, 0});
        index.push_back(i);
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t open = pending.size();
    while (open > 0) {
        // Recomputed each round, so an interrupted poll or an early answer from one target does
        // not extend the total wait. The cast truncates, so less than 1 ms left ends the loop.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int ready = ::poll(pending.data(), pending.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            auto& p = pending[k];
            if (p.fd < 0 || p.revents == 0) continue;
            // Poll also wakes for a refused connect, so readiness alone proves nothing; SO_ERROR
            // holds the outcome, and 0 means connected.
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &len);
            reached[index[k]] = error == 0;
            ::close(p.fd);
            p.fd = -1;  // poll skips negative descriptors
            --open;
        }
    }
    // Attempts still undecided when the loop ends are abandoned, and their entries stay false.
    for (auto& p : pending) {
        if (p.fd >= 0) ::close(p.fd);
    }
    return reached;
}

}  // namespace brix::device
