/*
 * Answers the port enumerator's questions from lists fixed at construction and notes what was
 * asked. One wake event links the test to the monitors: report_change signals it, take_changes
 * drains it, and change_taken sees whether it is still pending.
 */
#include "support/fake_serial_ports.hpp"

#include <poll.h>

namespace brix::test {
namespace {

// Holds only a reference to the enumerator's event, so a monitor must not outlive the
// FakeSerialPorts that made it.
class FakeTtyMonitor final : public telemetry::SerialPortMonitor {
public:
    explicit FakeTtyMonitor(const platform::WakeEvent& announcement) : announcement_(announcement) {}

    int fd() const override { return announcement_.fd(); }
    bool take_changes() override {
        // Sampled before the drain, which clears the very signal being asked about.
        const bool heard = readable(announcement_.fd());
        announcement_.drain();
        return heard;
    }

    static bool readable(int fd) {
        // A zero timeout makes poll return at once.
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    const platform::WakeEvent& announcement_;
};

}  // namespace

std::vector<telemetry::TtyDevice> FakeSerialPorts::tty_devices() const {
    ++listings_;
    return devices_;
}

std::unique_ptr<telemetry::SerialPortMonitor> FakeSerialPorts::monitor() const {
    return std::make_unique<FakeTtyMonitor>(announcement_);
}

bool FakeSerialPorts::change_taken() const {
    return !FakeTtyMonitor::readable(announcement_.fd());
}

bool FakeSerialPorts::can_open(const std::string& devnode) const {
    const std::lock_guard lock(mutex_);
    // Recorded before the lookup, so refused nodes appear in open_tests too.
    open_tests_.push_back(devnode);
    return openable_.contains(devnode);
}

std::vector<std::string> FakeSerialPorts::open_tests() const {
    const std::lock_guard lock(mutex_);
    return open_tests_;
}

telemetry::TtyDevice tty_device(std::string devnode, decltype(telemetry::TtyDevice::properties) properties,
                                std::string parent_driver) {
    // Taken before devnode is moved from below; "/dev/ttyUSB0" gives "ttyUSB0".
    auto sysname = std::filesystem::path(devnode).filename().string();
    return {
        .sysname = std::move(sysname),
        .devnode = std::move(devnode),
        .ancestors = {{.devtype = "", .driver = std::move(parent_driver), .modalias = std::nullopt}},
        .properties = std::move(properties),
    };
}

void make_device_link(const std::filesystem::path& sysroot, std::string_view link, std::string_view target) {
    // relative_path drops the leading '/'. Joining an absolute path would discard sysroot and put
    // the link in the real /dev.
    const auto at = sysroot / std::filesystem::path(link).relative_path();
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(target, at);
}

}  // namespace brix::test
