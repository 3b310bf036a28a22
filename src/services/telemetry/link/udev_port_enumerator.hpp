// The running system's serial devices through libudev. udev reads the real /sys whatever the
// sysroot is: only the paths the port list reads itself move under ZUB_SYSROOT. Stateless; any
// thread, several at once. Its monitor hears udev's own announcements (sent once udev has made
// a device's links), filtered to subsystem tty in the kernel.
#pragma once

#include "services/telemetry/link/serial_port_enumerator.hpp"

namespace brix::telemetry {

class UdevPortEnumerator final : public SerialPortEnumerator {
public:
    std::vector<TtyDevice> tty_devices() const override;
    // Opens without becoming the controlling terminal and without waiting for carrier, reads the
    // line settings and modem lines (an empty legacy slot fails here with EIO), and closes. It
    // changes no setting, so a port another program is using keeps its speed.
    bool can_open(const std::string& devnode) const override;
    std::unique_ptr<SerialPortMonitor> monitor() const override;
};

}  // namespace brix::telemetry
