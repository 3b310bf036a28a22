// The serial ports among the system's tty devices, each with its kind and the names udev gives
// it: the first source of the port list. Pure functions over what the enumerator reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/telemetry/link/serial_port_enumerator.hpp"

namespace brix::telemetry {

enum class PortKind { kUsb, kPci, kBluetooth, kOther };

struct EnumeratedPort {
    std::string path{};
    PortKind kind = PortKind::kOther;
    // USB only; either may be absent.
    std::optional<std::string> product{};
    std::optional<std::string> manufacturer{};
};

// In enumeration order: devices with a device node (valid text) and a parent (a Bluetooth rfcomm port needs
// no parent); a port on the legacy 8250 driver only when it opens. A USB port whose vendor or
// product id is not hexadecimal is left out.
std::vector<EnumeratedPort> enumerate_ports(const SerialPortEnumerator& enumerator);

// udev's escaped form of a name (each escaped byte written as a backslash, x and two hexadecimal
// digits) decoded; nothing when an escape is malformed or the bytes are not UTF-8.
std::optional<std::string> decode_udev_escapes(std::string_view encoded);

}  // namespace brix::telemetry
