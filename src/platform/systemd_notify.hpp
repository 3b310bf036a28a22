// The service manager's notification socket: the sd_notify protocol, written here because it is
// one datagram per message (a few lines) and libsystemd would bring its compressors and crypto
// along for them. systemd names an AF_UNIX datagram socket in NOTIFY_SOCKET (a path, or "@" for
// the abstract namespace) and, with WatchdogSec=, the watchdog's timeout in WATCHDOG_USEC for the
// process WATCHDOG_PID. Without NOTIFY_SOCKET (a local run, the tests) it is off and sends nothing.
// Threads: built once before any thread; then send from any thread (one sendto on a socket of its own).
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace brix::platform {

class SystemdNotify {
public:
    // Off.
    SystemdNotify() = default;
    // On, to the socket named as NOTIFY_SOCKET names it; watchdog: WATCHDOG_USEC, when it is for us.
    static std::expected<SystemdNotify, std::string> open(std::string_view socket_name,
                                                          std::optional<std::chrono::microseconds> watchdog);
    // Reads and removes NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID, so that no helper program
    // speaks for the server. Unset: off. Error: the variable's fault (then off too).
    static std::expected<SystemdNotify, std::string> from_env();

    bool enabled() const { return static_cast<bool>(socket_); }
    // How often the watchdog wants to hear from us (half its timeout), when it is on.
    std::optional<std::chrono::microseconds> keepalive_interval() const;
    // One message, such as "READY=1" or "WATCHDOG=1"; nothing when off. Never blocks.
    std::expected<void, std::string> send(std::string_view state) const;
    // Before readiness: the start time-out ends no sooner than `more` from now (EXTEND_TIMEOUT_USEC),
    // for a start that copies or migrates a large database.
    std::expected<void, std::string> extend_start(std::chrono::microseconds more) const;

private:
    UniqueFd socket_;
    std::string address_;  // sun_path's bytes, the abstract form's leading NUL included
    std::optional<std::chrono::microseconds> watchdog_;
};

}  // namespace brix::platform
