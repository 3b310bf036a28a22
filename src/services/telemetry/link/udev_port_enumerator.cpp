/*
 * Copies what the port list needs out of libudev into plain structs, so a returned listing holds
 * no udev memory. tty_devices and monitor each make their own udev context; the listing drops it
 * on return, while the monitor keeps it for as long as it lives. A udev failure yields an empty
 * list or a null monitor, not an error. can_open goes around udev and asks the device node itself.
 */
#include "services/telemetry/link/udev_port_enumerator.hpp"

#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string_view>

namespace brix::telemetry {
namespace {

// How far above the parent the port list looks for the USB interface.
constexpr int kAncestorsAboveParent = 3;
// Announcements taken per call; the rest wait for the next one.
constexpr int kAnnouncementsPerTake = 256;

struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

// libudev answers null for an attribute a device lacks, and a std::string must not be built from
// null.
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
    // Levels 0 to 3 are the parent and three above it: at most four entries, fewer when the chain
    // ends sooner.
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

class UdevTtyMonitor final : public SerialPortMonitor {
public:
    UdevTtyMonitor(UdevPtr<udev> context, UdevPtr<udev_monitor> monitor)
        : context_(std::move(context)), monitor_(std::move(monitor)) {}

    int fd() const override { return udev_monitor_get_fd(monitor_.get()); }

    // The socket does not block: an empty one answers EAGAIN. Any other failure (ENOBUFS: the
    // socket overflowed) may have cost an announcement, so it counts as a change.
    bool take_changes() override {
        bool changed = false;
        // With 300 waiting, one call takes 256 and leaves 44 in the socket, so fd() still polls
        // readable.
        for (int taken = 0; taken < kAnnouncementsPerTake; ++taken) {
            // Cleared so that an old EAGAIN cannot hide a failure that sets no errno: with 0 the
            // return below reports a change.
            errno = 0;
            const UdevPtr<udev_device> device(udev_monitor_receive_device(monitor_.get()));
            if (!device) return changed || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            const char* action = udev_device_get_action(device.get());
            const std::string_view what = action ? action : "";
            // Other actions, such as "change", neither add nor remove a tty, so they are read and
            // dropped.
            if (what == "add" || what == "remove") changed = true;
        }
        return changed;
    }

private:
    // Declared before monitor_, so destroyed after it: the monitor is released while its context
    // still exists.
    UdevPtr<udev> context_;
    UdevPtr<udev_monitor> monitor_;
};

}  // namespace

std::unique_ptr<SerialPortMonitor> UdevPortEnumerator::monitor() const {
    UdevPtr<udev> context(udev_new());
    if (!context) return nullptr;
    UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    // The filter is added before receiving is enabled, as libudev requires; the null devtype
    // matches every tty.
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor.get()) < 0) {
        return nullptr;
    }
    return std::make_unique<UdevTtyMonitor>(std::move(context), std::move(monitor));
}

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
    // A port held by open_serial ends here too: TIOCEXCL refuses this open unless the process is
    // privileged.
    if (fd < 0) return false;
    termios settings{};
    int modem_lines = 0;
    // A tty whose driver has no modem lines, such as a pseudo terminal, fails TIOCMGET and counts
    // as not answering. The result is stored first so that the descriptor is closed either way.
    const bool answers = ::tcgetattr(fd, &settings) == 0 && ::ioctl(fd, TIOCMGET, &modem_lines) == 0;
    ::close(fd);
    return answers;
}

}  // namespace brix::telemetry
