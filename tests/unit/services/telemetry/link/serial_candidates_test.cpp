/*
 * Checks the list of serial ports offered for a telemetry link: which paths appear, how each is
 * described, whether it counts as available, and in what order. Most tests build a temporary root
 * with device files, links and a board model file, hand in made-up udev devices through a fake
 * enumerator, and compare the whole resulting list. Since the list is read from that root, its
 * contents have to be in place before the call. The ranking and duplicate rules are also tested
 * alone, and the last test runs the real udev enumerator, so it asserts only what holds on any
 * machine.
 */
#include "services/telemetry/link/serial_candidates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <tuple>

#include "services/telemetry/link/udev_port_enumerator.hpp"
#include "support/fake_serial_ports.hpp"
#include "support/temp_dir.hpp"

namespace brix::telemetry {

// GoogleTest finds this by argument-dependent lookup in the namespace of SerialCandidate. Inside
// the unnamed namespace below it would not be found, and failed list comparisons would print raw
// bytes or a generic dump.
void PrintTo(const SerialCandidate& c, std::ostream* out) {
    *out << "{" << c.path << " | " << c.description << " | " << (c.available ? "available" : "absent") << "}";
}

namespace {

using Properties = decltype(TtyDevice::properties);
using List = std::vector<SerialCandidate>;

constexpr std::string_view kPiModel = "Raspberry Pi Compute Module 4 Rev 1.1";

// An empty manufacturer still sets ID_VENDOR, to an empty value, which differs from leaving the
// key out. The description table below covers both forms.
Properties usb_names(std::string product, std::string manufacturer) {
    return {{"ID_BUS", "usb"},
            {"ID_VENDOR_ID", "1209"},
            {"ID_MODEL_ID", "5740"},
            {"ID_MODEL", std::move(product)},
            {"ID_VENDOR", std::move(manufacturer)}};
}

// A fake root with the device files, links and board model files the list reads.
class SerialSysroot : public testing::Test {
protected:
    // Dropping the leading slash makes the path relative to the temporary root. The device must
    // not be empty, because substr(1) throws on an empty view. An empty regular file is enough
    // here, as the list tests for existence.
    void node(std::string_view device) const { root_.write(std::string(device.substr(1)), ""); }
    void link(std::string_view device, std::string_view target) const {
        test::make_device_link(root_.path(), device, target);
    }
    // The trailing NUL mimics how device tree strings are stored, so the match has to cope with
    // it.
    void pi_board() const { root_.write("proc/device-tree/model", std::string(kPiModel) + '\0'); }
    // With no argument the enumerator reports nothing, so whatever is listed comes from the root's
    // files and links alone.
    List candidates(std::vector<TtyDevice> devices = {}) const {
        return serial_candidates(Paths(root_.path()), test::FakeSerialPorts(std::move(devices)));
    }

    test::TempDir root_;
};

TEST_F(SerialSysroot, NothingAnywhereIsAnEmptyList) {
    EXPECT_EQ(candidates(), List{});
}

// With no devices and no links, only the board's own UART candidates can fill the list. A
// non-empty list therefore means that the board check matched.
TEST_F(SerialSysroot, BoardCheckReadsEitherModelFile) {
    struct Case {
        std::string_view what;
        std::optional<std::string> proc_model;
        std::optional<std::string> sys_model;
        bool pi_board;
    };
    // The explicit length 32 is 30 characters of text plus two NULs; without it the string would
    // end at the first NUL. The byte \xff is not valid UTF-8, so that file counts as no match even
    // though it begins with "Raspberry Pi ".
    const Case cases[] = {
        {"no model file", std::nullopt, std::nullopt, false},
        {"Pi with its trailing NULs", std::string("Raspberry Pi 5 Model B Rev 1.0\0\0", 32), std::nullopt, true},
        {"compute module in any case", "Some COMPUTE MODULE carrier", std::nullopt, true},
        {"another board", "QEMU Virtual Machine", std::nullopt, false},
        {"the second file when the first does not match", "Generic board", "raspberry pi 4 model b", true},
        {"the second file when the first is not text", "Raspberry Pi \xff", "Raspberry Pi 4 Model B", true},
        {"a first file that is not text and nothing else", "Raspberry Pi \xff", std::nullopt, false},
        {"raspberry pi needs its blank", "RaspberryPi", "Pi Compute", false},
    };
    for (const auto& c : cases) {
        // A fresh root for each case keeps one case's model files from deciding the next.
        const test::TempDir root;
        if (c.proc_model) root.write("proc/device-tree/model", *c.proc_model);
        if (c.sys_model) root.write("sys/firmware/devicetree/base/model", *c.sys_model);
        const auto list = serial_candidates(Paths(root.path()), test::FakeSerialPorts());
        EXPECT_EQ(!list.empty(), c.pi_board) << c.what;
    }
}

// ttyS0, ttyS4 and ttyS12 are dropped whether or not they have a node or a PCI bus, while ttyS
// without a number and ttySC0 stay. The serial0 node exists but is not listed, since nothing
// enumerated it and the board is not a Pi.
TEST_F(SerialSysroot, OtherBoardsListNoNumberedLegacyPortsAndNoBoardCandidates) {
    node("/dev/serial0");
    node("/dev/ttyS0");
    node("/dev/ttyAMA0");
    const auto list = candidates({
        test::tty_device("/dev/ttyS0"),
        test::tty_device("/dev/ttyS4", {{"ID_BUS", "pci"}}),
        test::tty_device("/dev/ttyS12"),
        test::tty_device("/dev/ttyAMA0"),
        test::tty_device("/dev/ttySC0"),
        test::tty_device("/dev/ttyS"),
    });
    EXPECT_EQ(list, (List{
                        {"/dev/ttyAMA0", "Serial Port", true},
                        {"/dev/ttyS", "Serial Port", true},
                        {"/dev/ttySC0", "Serial Port", true},
                    }));
}

// Duplicates are judged by path, not by target: serial0 resolves to ttyAMA0, yet both are listed.
// Absent UARTs are listed too, marked unavailable and worded as candidates.
TEST_F(SerialSysroot, PiBoardWithNothingAttachedListsItsUartsOnce) {
    pi_board();
    node("/dev/ttyAMA0");
    link("/dev/serial0", "ttyAMA0");
    EXPECT_EQ(candidates(), (List{
                                {"/dev/serial0", "Pi primary GPIO UART (CM4 TELEM2 first choice)", true},
                                {"/dev/ttyAMA0", "Pi GPIO UART (TX/RX pins)", true},
                                {"/dev/ttyS0", "Pi Mini UART candidate", false},
                                {"/dev/ttyS4", "Pixhawk CM4 internal TELEM2 candidate (alternate)", false},
                            }));
}

// ttyS0 and ttyS4 come both from udev and from the board's fixed paths; the enumerated entry wins,
// so neither is worded as a candidate. ttyS1 is dropped even on a Pi.
TEST_F(SerialSysroot, PiBoardKeepsTheEnumeratedEntryOfABoardPath) {
    pi_board();
    node("/dev/ttyS4");
    link("/dev/serial0", "ttyAMA0");  // dangling: the status lookup follows the link
    const auto list = candidates({
        test::tty_device("/dev/ttyS0", {{"ID_BUS", "pci"}}),
        test::tty_device("/dev/ttyS1"),
        test::tty_device("/dev/ttyS4", {{"ID_BUS", "platform"}}),
    });
    EXPECT_EQ(list, (List{
                        {"/dev/serial0", "Pi primary GPIO UART candidate (CM4 TELEM2 first choice)", false},
                        {"/dev/ttyAMA0", "Pi GPIO UART candidate (TX/RX pins)", false},
                        // Listed by udev, so available though no such file exists here.
                        {"/dev/ttyS0", "Pi Mini UART", true},
                        {"/dev/ttyS4", "Pixhawk CM4 internal TELEM2 (alternate)", true},
                    }));
}

TEST_F(SerialSysroot, EnumeratedPortDescriptions) {
    struct Case {
        std::string path;
        Properties properties;
        bool pi_board;
        std::string description;
    };
    const Properties pci{{"ID_BUS", "pci"}};
    // The rows pin precedence. On a Pi, the ttyS0 and ttyS4 names beat the PCI bus, but the PCI
    // bus beats the ttyAMA0 name. The serial0 text goes by the end of the path, so myserial0 gets
    // it too, whereas ttyXRUSB0 does not pass for a ttyUSB port.
    const Case cases[] = {
        {"/dev/ttyACM0", usb_names("Pixhawk6X", "Holybro"), false, "Pixhawk6X (Holybro)"},
        {"/dev/ttyACM0", usb_names("CubeOrange", ""), false, "CubeOrange"},
        {"/dev/ttyACM0", {{"ID_BUS", "usb"}, {"ID_VENDOR_ID", "1209"}, {"ID_MODEL_ID", "5740"}}, false, "USB Serial"},
        {"/dev/ttyUSB0",
         {{"ID_BUS", "usb"}, {"ID_VENDOR_ID", "0403"}, {"ID_MODEL_ID", "6001"}, {"ID_VENDOR", "FTDI"}},
         false,
         "USB Serial (FTDI)"},
        {"/dev/ttyS0", pci, true, "Pi Mini UART"},
        {"/dev/ttyS4", pci, true, "Pixhawk CM4 internal TELEM2 (alternate)"},
        {"/dev/ttyAMA0", pci, true, "PCI Serial"},
        {"/dev/ttyXR0", pci, false, "PCI Serial"},
        {"/dev/ttyAMA0", {}, true, "Pi GPIO UART (TX/RX pins)"},
        {"/dev/ttyAMA0", {}, false, "Serial Port"},
        {"/dev/serial0", {}, true, "Pi primary GPIO UART (CM4 TELEM2 first choice)"},
        {"/dev/myserial0", {}, true, "Pi primary GPIO UART (CM4 TELEM2 first choice)"},
        {"/dev/serial0", {}, false, "Serial Port"},
        {"/dev/ttyACM3", {}, true, "USB CDC serial"},
        {"/dev/ttyUSB1", {}, false, "USB serial adapter"},
        {"/dev/ttyXRUSB0", {}, false, "Serial Port"},
    };
    for (const auto& c : cases) {
        const test::TempDir root;
        if (c.pi_board) root.write("proc/device-tree/model", kPiModel);
        const auto list =
            serial_candidates(Paths(root.path()), test::FakeSerialPorts({test::tty_device(c.path, c.properties)}));
        // Looked up by path because on a Pi the list also holds the board's own entries.
        const auto entry = std::ranges::find(list, c.path, &SerialCandidate::path);
        // Stops the test before the end iterator could be dereferenced.
        ASSERT_NE(entry, list.end()) << c.path;
        EXPECT_EQ(entry->description, c.description) << c.path << (c.pi_board ? " on a Pi" : "");
        EXPECT_TRUE(entry->available) << c.path;
    }
}

// Three of the links must vanish: pi-uart leads to a node that is not USB, usb-gone dangles, and
// one name is not valid UTF-8. The others stay beside the enumerated ttyACM0, so one device may
// appear under several paths. ttyUSB0 has a node but was not enumerated, so it shows only through
// its link.
TEST_F(SerialSysroot, StableLinksToUsbNodesComeFirstUnderTheirOwnPaths) {
    node("/dev/ttyACM0");
    node("/dev/ttyUSB0");
    node("/dev/ttyAMA0");
    // The target is relative to the link's own directory: two levels up from /dev/serial/by-id is
    // /dev, which keeps it inside the temporary root.
    link("/dev/serial/by-id/usb-Holybro_Pixhawk6X_1E0030-if00", "../../ttyACM0");
    link("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "../../adapter");
    link("/dev/adapter", "ttyUSB0");  // every link is followed to the node
    link("/dev/serial/by-id/pi-uart", "../../ttyAMA0");
    link("/dev/serial/by-id/usb-gone-if00", "../../ttyACM9");
    link("/dev/serial/by-id/usb-\xff-if00", "../../ttyACM0");
    link("/dev/serial/by-path/platform-xhci-hcd.0-usb-0:1:1.0", "../../ttyACM0");
    const auto list = candidates({test::tty_device("/dev/ttyACM0", usb_names("Pixhawk6X", "Holybro"))});
    EXPECT_EQ(list, (List{
                        {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
                         "Stable USB serial by-id (usb-FTDI_FT232R-if00-port0)", true},
                        {"/dev/serial/by-id/usb-Holybro_Pixhawk6X_1E0030-if00",
                         "Stable USB serial by-id (usb-Holybro_Pixhawk6X_1E0030-if00)", true},
                        {"/dev/serial/by-path/platform-xhci-hcd.0-usb-0:1:1.0",
                         "Stable USB serial by-path (platform-xhci-hcd.0-usb-0:1:1.0)", true},
                        {"/dev/ttyACM0", "Pixhawk6X (Holybro)", true},
                    }));
}

// Paths of equal rank compare as unsigned bytes, not as numbers or letters: ttyACM10 precedes
// ttyACM2 because '1' is below '2', and 0xc3 follows 'z' (0x7a). Rank goes first, so ttyUSB0 (2)
// precedes ttyAMA0 (3).
TEST_F(SerialSysroot, SortsByRankThenBytes) {
    node("/dev/ttyACM0");
    link("/dev/serial/by-id/usb-z", "../../ttyACM0");
    link("/dev/serial/by-id/usb-\xc3\xa9", "../../ttyACM0");
    link("/dev/serial/by-id/usb-A", "../../ttyACM0");
    std::vector<TtyDevice> devices;
    for (auto path : {"/dev/ttyUSB0", "/dev/ttyX", "/dev/ttyACM2", "/dev/ttyAMA0", "/dev/ttyACM10", "/dev/gps0"}) {
        devices.push_back(test::tty_device(path));
    }
    std::vector<std::string> paths;
    for (const auto& c : candidates(devices)) paths.push_back(c.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/serial/by-id/usb-A", "/dev/serial/by-id/usb-z",
                                               "/dev/serial/by-id/usb-\xc3\xa9", "/dev/ttyACM10", "/dev/ttyACM2",
                                               "/dev/ttyUSB0", "/dev/ttyAMA0", "/dev/gps0", "/dev/ttyX"}));
}

// Stable links match by prefix including the final slash, so the bare by-id directory falls to 4.
// ttyACM and ttyUSB also match by prefix, but the board UARTs need the exact path: serial0x and
// ttyAMA1 get 4.
TEST(SerialCandidateRank, ByPathPrefix) {
    const std::pair<std::string_view, int> cases[] = {
        {"/dev/serial/by-id/", 0},
        {"/dev/serial/by-id/usb-x", 0},
        {"/dev/serial/by-path/", 1},
        {"/dev/serial/by-id", 4},
        {"/dev/ttyACM", 2},
        {"/dev/ttyUSB17", 2},
        {"/dev/ttyS0", 3},
        {"/dev/ttyS4", 3},
        {"/dev/ttyAMA0", 3},
        {"/dev/serial0", 3},
        {"/dev/ttyS1", 4},
        {"/dev/serial0x", 4},
        {"/dev/ttyAMA1", 4},
        {"", 4},
        {"ttyACM0", 4},
    };
    for (const auto& [path, rank] : cases) EXPECT_EQ(serial_candidate_rank(path), rank) << path;
}

// The third call repeats ttyS0 with another text and availability, and changes neither the list
// nor the set. Whichever source is pushed first therefore decides the entry.
TEST(PushCandidate, TheFirstEntryForAPathStays) {
    List list;
    SeenPaths seen;
    push_candidate(list, seen, "/dev/ttyS0", "Pi Mini UART", true);
    push_candidate(list, seen, "/dev/ttyAMA0", "Pi GPIO UART (TX/RX pins)", true);
    push_candidate(list, seen, "/dev/ttyS0", "Pi Mini UART candidate", false);
    EXPECT_EQ(list, (List{{"/dev/ttyS0", "Pi Mini UART", true}, {"/dev/ttyAMA0", "Pi GPIO UART (TX/RX pins)", true}}));
    EXPECT_EQ(seen, (SeenPaths{"/dev/ttyAMA0", "/dev/ttyS0"}));
}

// The machine's own udev may list few or no ports; whatever it lists, discovery stands.
TEST(UdevPortEnumerator, ListsThisMachineWithoutFailing) {
    const UdevPortEnumerator udev;
    for (const auto& device : udev.tty_devices()) {
        EXPECT_FALSE(device.sysname.empty());
        EXPECT_LE(device.ancestors.size(), 4u) << device.sysname;
    }
    // An empty root offers no links and no board model, so each entry must come from udev and
    // count as available.
    const test::TempDir root;
    const auto list = serial_candidates(Paths(root.path()), udev);
    // The projection rebuilds the sort key, rank and then path. The view inside it stays valid
    // because the candidate is taken by reference.
    EXPECT_TRUE(std::ranges::is_sorted(list, {}, [](const SerialCandidate& c) {
        return std::tuple(serial_candidate_rank(c.path), std::string_view(c.path));
    }));
    for (const auto& c : list) EXPECT_TRUE(c.available) << c.path;

    const test::TempDir nodes;
    nodes.write("plain-file", "");
    EXPECT_FALSE(udev.can_open((nodes / "plain-file").string()));
    EXPECT_FALSE(udev.can_open((nodes / "missing").string()));
    // /dev/null is a character device that opens without error, so a successful open alone does
    // not make a port usable.
    EXPECT_FALSE(udev.can_open("/dev/null"));

    // The link thread drains the monitor on its own thread: taking news never waits.
    if (const auto monitor = udev.monitor()) {
        EXPECT_GE(monitor->fd(), 0);
        monitor->take_changes();
    }
}

}  // namespace
}  // namespace brix::telemetry
