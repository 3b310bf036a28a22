// What a serial device path is on this board: the node's own type, where its links lead and
// whether anything is there, for the support bundle when the flight-controller link does not
// come up. Only lstat, readlink, realpath and stat: opening a serial node can toggle DTR and
// reset the flight controller. Stateless; any thread.
#pragma once

#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/paths.hpp"

namespace brix::system {

// The board's usual serial nodes (/dev/serial0, /dev/serial1, /dev/ttyS0, /dev/ttyAMA0,
// /dev/ttyS4), each with "exists", "path", "resolved" and "symlink_target".
boost::json::array serial_aliases(const Paths& paths);

// The report of one device path (trimmed): {"exists": false, "path": "", "reason": "empty"} for a
// blank one, else "common_pi_candidates", "exists", "kind", "path", "resolved", "symlink_target".
// Paths are looked up under the sysroot; "resolved" is written without it.
boost::json::object serial_device_report(const Paths& paths, std::string_view device);

}  // namespace brix::system
