/*
 * Binds a datagram socket and reads messages from it within a time limit. Both constructors leave
 * name_ empty when the socket or the bind fails, so a caller checks bound() before it uses the
 * name.
 */
#include "support/notify_listener.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <random>

namespace brix::test {
namespace {

// Binds the socket to sun_path's bytes (an abstract name starts with a NUL and has no end mark).
bool bind_to(int fd, const std::string& bytes, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (bytes.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, bytes.data(), bytes.size());
    // The length tells the kernel where an abstract name ends, so it counts the name's bytes
    // alone; a path counts its closing NUL too, which the zeroed address supplies. The 4-byte path
    // "/a/b" adds 5 to the offset.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes.size() + (abstract ? 0 : 1));
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

}  // namespace

NotifyListener::NotifyListener() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const std::string name = "@brix-test-notify-" + std::to_string(std::random_device{}());
    // The kernel wants a NUL where the printed name has its "@", so "@x" is bound as NUL and "x".
    if (fd_ && bind_to(fd_.get(), std::string(1, '\0') + name.substr(1), true)) name_ = name;
}

NotifyListener::NotifyListener(const std::filesystem::path& path)
    : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ && bind_to(fd_.get(), path.string(), false)) name_ = path.string();
}

std::optional<std::string> NotifyListener::receive(std::chrono::milliseconds wait) const {
    pollfd ready{.fd = fd_.get(), .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    char buffer[4096];
    const auto got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) return std::nullopt;
    // An empty datagram gives an empty string, which differs from no message.
    return std::string(buffer, static_cast<std::size_t>(got));
}

}  // namespace brix::test
