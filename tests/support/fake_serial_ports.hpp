// Serial devices for the port list's tests: tty devices handed in as udev would report them,
// a monitor the test makes report a tty added or removed, and the device files and links of a
// fake /dev under a sysroot.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wake_event.hpp"
#include "services/telemetry/link/serial_port_enumerator.hpp"

namespace brix::test {

class FakeSerialPorts final : public telemetry::SerialPortEnumerator {
public:
    // openable: the device nodes whose open test succeeds.
    explicit FakeSerialPorts(std::vector<telemetry::TtyDevice> devices = {}, std::set<std::string> openable = {})
        : devices_(std::move(devices)), openable_(std::move(openable)) {}

    std::vector<telemetry::TtyDevice> tty_devices() const override;
    bool can_open(const std::string& devnode) const override;
    // Every monitor handed out hears report_change.
    std::unique_ptr<telemetry::SerialPortMonitor> monitor() const override;

    // The nodes whose open test ran, in order.
    std::vector<std::string> open_tests() const;
    // How often the ttys have been listed.
    int listings() const { return listings_.load(); }
    // A tty came or went.
    void report_change() const { announcement_.signal(); }
    // Whether a monitor has taken the last report.
    bool change_taken() const;

private:
    std::vector<telemetry::TtyDevice> devices_;
    std::set<std::string> openable_;
    platform::WakeEvent announcement_;
    mutable std::atomic<int> listings_ = 0;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> open_tests_;
};

// A tty at the device node (sysname: its last component) with one parent bound to the driver.
telemetry::TtyDevice tty_device(std::string devnode, decltype(telemetry::TtyDevice::properties) properties = {},
                                std::string parent_driver = "");

// A symbolic link at an absolute device path under the sysroot, as udev makes them (targets
// relative to the link's directory); parents are created.
void make_device_link(const std::filesystem::path& sysroot, std::string_view link, std::string_view target);

}  // namespace brix::test
