#include "platform/systemd_notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "error/errno_text.hpp"
#include "text/strings.hpp"

namespace brix::platform {
namespace {

// Read once, then removed: the variable's value, or nothing when unset.
std::optional<std::string> take_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string taken(value);
    ::unsetenv(name);
    return taken;
}

// The watchdog's timeout when it is on and meant for this process: systemd names the main
// process, so a child that inherited the variables does not take them for its own.
std::optional<std::chrono::microseconds> watchdog_for_us(const std::optional<std::string>& usec,
                                                         const std::optional<std::string>& pid) {
    if (!usec) return std::nullopt;
    const auto timeout = text::parse_unsigned(*usec);
    if (!timeout || *timeout == 0) return std::nullopt;
    if (pid) {
        const auto owner = text::parse_unsigned(*pid);
        if (!owner || *owner != static_cast<unsigned long long>(::getpid())) return std::nullopt;
    }
    return std::chrono::microseconds(*timeout);
}

}  // namespace

std::expected<SystemdNotify, std::string> SystemdNotify::open(std::string_view socket_name,
                                                              std::optional<std::chrono::microseconds> watchdog) {
    // A path needs room for its terminating NUL; an abstract name ('@' becomes a NUL) does not.
    const bool abstract = socket_name.starts_with('@');
    if (!abstract && !socket_name.starts_with('/'))
        return std::unexpected(
            fmt::format("NOTIFY_SOCKET {} is neither a path nor an abstract name", text::quoted(socket_name)));
    if (socket_name.size() < 2 || socket_name.size() > sizeof(sockaddr_un::sun_path) - (abstract ? 0 : 1))
        return std::unexpected(fmt::format("NOTIFY_SOCKET {} has no usable length", text::quoted(socket_name)));

    SystemdNotify notify;
    notify.socket_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!notify.socket_) return std::unexpected("notification socket: " + errno_text());
    notify.address_ = socket_name;
    if (abstract) notify.address_[0] = '\0';
    notify.watchdog_ = watchdog;
    return notify;
}

std::expected<SystemdNotify, std::string> SystemdNotify::from_env() {
    const auto socket_name = take_variable("NOTIFY_SOCKET");
    const auto usec = take_variable("WATCHDOG_USEC");
    const auto pid = take_variable("WATCHDOG_PID");
    if (!socket_name || socket_name->empty()) return SystemdNotify();
    return open(*socket_name, watchdog_for_us(usec, pid));
}

std::optional<std::chrono::microseconds> SystemdNotify::keepalive_interval() const {
    if (!enabled() || !watchdog_) return std::nullopt;
    return *watchdog_ / 2;
}

std::expected<void, std::string> SystemdNotify::extend_start(std::chrono::microseconds more) const {
    return send(fmt::format("EXTEND_TIMEOUT_USEC={}", more.count()));
}

std::expected<void, std::string> SystemdNotify::send(std::string_view state) const {
    if (!enabled()) return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, address_.data(), address_.size());
    // An abstract name is exactly its bytes long; a path is read up to its NUL.
    const bool abstract = address_.front() == '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() + (abstract ? 0 : 1));
    // The pulse must not wait on a service manager that is busy: a message it cannot take now is lost.
    const auto sent = ::sendto(socket_.get(), state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                               reinterpret_cast<const sockaddr*>(&address), length);
    if (sent < 0) return std::unexpected(errno_text());
    return {};
}

}  // namespace brix::platform
