// The serial ports through which the flight controller may be reached, for the operator's port
// choice and for the link's search for a USB adapter that came back under another name. Built
// afresh on every call from udev's devices, the stable links under /dev/serial and, on
// Raspberry Pi class boards, the board's UART paths; the most stable USB names sort first.
// Keeps no state: any thread, several at once.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.hpp"
#include "services/telemetry/link/enumerated_port.hpp"
#include "services/telemetry/link/serial_port_enumerator.hpp"

namespace brix::telemetry {

struct SerialCandidate {
    // The device node or link exactly as listed: "/dev/ttyACM0", "/dev/serial/by-id/...".
    std::string path;
    std::string description;
    // Listed ports and links are available; a board UART path is when it exists.
    bool available = false;

    bool operator==(const SerialCandidate&) const = default;
};

using SeenPaths = std::set<std::string, std::less<>>;

// The sorted list. Never fails: a source that cannot be read adds nothing.
std::vector<SerialCandidate> serial_candidates(const Paths& paths, const SerialPortEnumerator& enumerator);
// The same over ports enumerated before.
std::vector<SerialCandidate> serial_candidates(const Paths& paths, const std::vector<EnumeratedPort>& ports);

// Appends the entry unless its path is already listed: the first entry for a path stays.
void push_candidate(std::vector<SerialCandidate>& list, SeenPaths& seen, std::string_view path, std::string description,
                    bool available);

// The links of a directory such as "/dev/serial/by-id" whose targets are USB serial nodes
// (ttyACM*, ttyUSB*), listed under the link's own path and described "{label} ({link name})".
void push_link_candidates(std::vector<SerialCandidate>& list, SeenPaths& seen, const Paths& paths,
                          std::string_view link_dir, std::string_view label);

// 0 by-id links, 1 by-path links, 2 USB nodes, 3 the board UARTs, 4 anything else.
int serial_candidate_rank(std::string_view path);

}  // namespace brix::telemetry
