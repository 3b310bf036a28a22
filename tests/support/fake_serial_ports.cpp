#include "support/fake_serial_ports.hpp"

namespace brix::test {

bool FakeSerialPorts::can_open(const std::string& devnode) const {
    const std::lock_guard lock(mutex_);
    open_tests_.push_back(devnode);
    return openable_.contains(devnode);
}

std::vector<std::string> FakeSerialPorts::open_tests() const {
    const std::lock_guard lock(mutex_);
    return open_tests_;
}

telemetry::TtyDevice tty_device(std::string devnode, decltype(telemetry::TtyDevice::properties) properties,
                                std::string parent_driver) {
    auto sysname = std::filesystem::path(devnode).filename().string();
    return {
        .sysname = std::move(sysname),
        .devnode = std::move(devnode),
        .ancestors = {{.devtype = "", .driver = std::move(parent_driver), .modalias = std::nullopt}},
        .properties = std::move(properties),
    };
}

void make_device_link(const std::filesystem::path& sysroot, std::string_view link, std::string_view target) {
    const auto at = sysroot / std::filesystem::path(link).relative_path();
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(target, at);
}

}  // namespace brix::test
