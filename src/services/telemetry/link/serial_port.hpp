// Opening a serial port for the flight-controller link: raw 8N1 at the given speed, no flow
// control of either kind, for this process alone. Any thread; nothing shared.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "platform/paths.hpp"
#include "platform/unique_fd.hpp"

namespace brix::telemetry {

// Why a link could not be opened: the system's error number (0 when there is none) and the text
// the transport cells and the log show.
struct LinkError {
    int code = 0;
    std::string text;
};

// Opens the device path (placed under the sysroot), non-blocking and close-on-exec. The port is
// held exclusively: TIOCEXCL refuses other openers and an flock() refuses a second open even
// by the same process, so a reopen must close the old descriptor first. Errors name the path.
std::expected<platform::UniqueFd, LinkError> open_serial(const Paths& paths, const std::string& path,
                                                         std::uint32_t baud);

}  // namespace brix::telemetry
