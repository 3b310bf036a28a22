// The system's serial devices as the port list reads them: the tty devices udev knows, with
// the few facts about each that decide whether and how it is listed, and the open test that
// tells a legacy UART slot with hardware behind it from an empty one; and a monitor of ttys
// coming and going, for a caller that keeps a listing. Behind an interface so tests hand in the
// devices of any machine. Enumerators keep no state between calls and may be used from any
// thread at once; a monitor belongs to the one thread that asked for it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brix::telemetry {

// One device above a tty in the device tree.
struct TtyAncestor {
    std::string devtype{};  // "usb_interface", ...; empty when udev gives none
    std::string driver{};   // "serial8250", ...; empty when none is bound
    std::optional<std::string> modalias{};
};

struct TtyDevice {
    std::string sysname{};                 // "ttyACM0", "rfcomm0"
    std::optional<std::string> devnode{};  // "/dev/ttyACM0"
    // The parent first, then up to three devices above it.
    std::vector<TtyAncestor> ancestors{};
    std::map<std::string, std::string, std::less<>> properties{};  // udev's ID_BUS, ID_VENDOR_ENC, ...
};

class SerialPortMonitor {
public:
    virtual ~SerialPortMonitor() = default;
    // Polls readable when news has arrived.
    virtual int fd() const = 0;
    // Takes the news that has arrived, without waiting: true when a tty was added or removed, or
    // when news may have been lost.
    virtual bool take_changes() = 0;
};

class SerialPortEnumerator {
public:
    virtual ~SerialPortEnumerator() = default;
    // The devices of subsystem tty in udev's order; none when udev cannot be opened or scanned.
    virtual std::vector<TtyDevice> tty_devices() const = 0;
    // Whether the port opens and its line answers; it is closed again at once.
    virtual bool can_open(const std::string& devnode) const = 0;
    // Watches for ttys added and removed from now on; none when they cannot be watched.
    virtual std::unique_ptr<SerialPortMonitor> monitor() const = 0;
};

}  // namespace brix::telemetry
