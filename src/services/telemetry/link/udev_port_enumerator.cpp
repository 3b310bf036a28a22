#include "services/telemetry/link/udev_port_enumerator.hpp"

#include <fcntl.h>
#include <libudev.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

namespace brix::telemetry {
namespace {

// How far above the parent the port list looks for the USB interface.
constexpr int kAncestorsAboveParent = 3;

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

std::string text_or_empty(const char* text) {
    return text ? text : "";
}

TtyAncestor ancestor_of(udev_device* device) {
    TtyAncestor ancestor{
        .devtype = text_or_empty(udev_device_get_devtype(device)),
        .driver = text_or_empty(udev_device_get_driver(device)),
    };
    if (const char* modalias = udev_device_get_property_value(device, "MODALIAS")) ancestor.modalias = modalias;
    return ancestor;
}

TtyDevice tty_device_of(udev_device* device) {
    TtyDevice tty{.sysname = text_or_empty(udev_device_get_sysname(device))};
    if (const char* devnode = udev_device_get_devnode(device)) tty.devnode = devnode;
    // Parents belong to their child and are released with it.
    udev_device* above = udev_device_get_parent(device);
    for (int level = 0; above && level <= kAncestorsAboveParent; ++level) {
        tty.ancestors.push_back(ancestor_of(above));
        above = udev_device_get_parent(above);
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device)) {
        tty.properties.emplace(udev_list_entry_get_name(entry), text_or_empty(udev_list_entry_get_value(entry)));
    }
    return tty;
}

}  // namespace

std::vector<TtyDevice> UdevPortEnumerator::tty_devices() const {
    const UdevPtr<udev> context(udev_new());
    if (!context) return {};
    const UdevPtr<udev_enumerate> scan(udev_enumerate_new(context.get()));
    if (!scan || udev_enumerate_add_match_subsystem(scan.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(scan.get()) < 0) {
        return {};
    }
    std::vector<TtyDevice> devices;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get())) {
        // A device that went away since the scan is simply not listed.
        const UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (device) devices.push_back(tty_device_of(device.get()));
    }
    return devices;
}

bool UdevPortEnumerator::can_open(const std::string& devnode) const {
    const int fd = ::open(devnode.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios settings{};
    int modem_lines = 0;
    const bool answers = ::tcgetattr(fd, &settings) == 0 && ::ioctl(fd, TIOCMGET, &modem_lines) == 0;
    ::close(fd);
    return answers;
}

}  // namespace brix::telemetry
