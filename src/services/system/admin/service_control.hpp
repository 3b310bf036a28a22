// The server's own system service: whether systemd runs it, and a restart queued with systemd.
// Stateless; any thread (blocking: each call runs one helper, bounded by its limit).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/paths.hpp"

namespace brix::system {

// The one service the server knows, by the name the interface shows; its unit is the name
// followed by ".service".
inline constexpr std::string_view kOwnService = "brix";

// A status query answers at once; one that hangs must not hold a pool thread every route needs.
inline constexpr std::chrono::seconds kStatusQueryLimit{10};
// With --no-block systemctl returns once the job is queued, and sudo -n never waits for a
// password, so a restart still running after this never ends by itself.
inline constexpr std::chrono::seconds kRestartLimit{30};

struct ServiceStatus {
    std::string name;
    bool running = false;
};

struct UnknownService {};
struct RestartDone {};
// Why the restart could not be queued, for the process log.
struct RestartFailed {
    std::string detail;
};
using RestartOutcome = std::variant<RestartDone, UnknownService, RestartFailed>;

// `systemctl is-active --quiet brix`: running when it exits 0. Not started, a failure and a
// timeout all read as not running.
std::vector<ServiceStatus> list_services(std::chrono::seconds limit = kStatusQueryLimit);

// `sudo -n /bin/systemctl --no-block restart brix.service` for exactly the name "brix"; any other
// name runs nothing. The unit is a constant: nothing from the caller reaches the command line.
RestartOutcome restart_service(const Paths& paths, std::string_view name, std::chrono::seconds limit = kRestartLimit);

}  // namespace brix::system
