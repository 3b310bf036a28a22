// The serial ports a link searches when its USB adapter has gone. Listing every tty through
// udev costs thousands of system calls, and a link retries a missing device every 5 s for as
// long as it is missing: so the ports are listed again only when udev reports a tty added or
// removed, or a minute after the last listing (for a system whose udev announces nothing).
// The cheap sources of the candidate list (the stable links, the board's UARTs) are read on
// every search. Owned and used by one link thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "clock/clock.hpp"
#include "platform/paths.hpp"
#include "services/telemetry/link/enumerated_port.hpp"
#include "services/telemetry/link/serial_candidates.hpp"
#include "services/telemetry/link/serial_port_enumerator.hpp"

namespace brix::telemetry {

inline constexpr std::chrono::minutes kPortListingLifetime{1};

// What opening a serial link reads of the system: the sysroot its device paths live under, and
// the serial devices searched when a configured USB adapter has gone (none: no search).
struct SerialSystem {
    Paths paths{};
    std::shared_ptr<const SerialPortEnumerator> ports{};
};

class SerialPortSearch {
public:
    SerialPortSearch(SerialSystem system, const Clock& clock) : system_(std::move(system)), clock_(clock) {}

    const Paths& paths() const { return system_.paths; }
    bool searches() const { return system_.ports != nullptr; }
    // The monitor's descriptor, for the link thread's poll set: -1 before the first search, or
    // when ttys cannot be watched.
    int monitor_fd() const { return monitor_ ? monitor_->fd() : -1; }
    // Takes what the monitor has heard; a tty that came or went makes the next search list again.
    void take_changes();
    // The candidates, best first.
    std::vector<SerialCandidate> candidates();

private:
    SerialSystem system_;
    const Clock& clock_;
    std::unique_ptr<SerialPortMonitor> monitor_;
    std::vector<EnumeratedPort> ports_;
    std::optional<Clock::Steady> listed_at_;
    bool changed_ = false;
};

}  // namespace brix::telemetry
