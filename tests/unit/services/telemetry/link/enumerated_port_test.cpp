/*
 * Checks how enumerate_ports turns the tty devices that udev reports into the list of serial
 * ports. Each test builds device records, wraps them in a FakeSerialPorts and compares the listed
 * path, kind and names. When a device has an ID_BUS property, its properties decide the kind and
 * the names; without one, the modalias of the nearest USB interface among its ancestors decides.
 * Devices that cannot be used are left out instead of being listed with gaps. The decoder for
 * udev's escaped names is also tested by itself.
 */
#include "services/telemetry/link/enumerated_port.hpp"

#include <gtest/gtest.h>

#include "support/fake_serial_ports.hpp"

namespace brix::telemetry {
namespace {

using Properties = decltype(TtyDevice::properties);

// An absent name and an empty one are different results: the first means no usable property was
// found, the second that the property was there and blank.
struct Expected {
    PortKind kind;
    std::optional<std::string> product;
    std::optional<std::string> manufacturer;
};

// One USB-bus device with valid ids plus the given name properties.
Properties usb(Properties names) {
    // Emplacing into a map leaves a key that is already there alone, so a row could bring its own
    // ids and keep them.
    names.emplace("ID_BUS", "usb");
    names.emplace("ID_VENDOR_ID", "2dae");
    names.emplace("ID_MODEL_ID", "1058");
    return names;
}

// Bad USB ids drop the whole device, while missing or malformed names only leave the name out.
TEST(EnumeratedPort, KindsAndNamesFromUdevProperties) {
    struct Case {
        std::string_view what;
        Properties properties;
        std::optional<Expected> expected;  // nothing: left out
    };
    // Escaped names come before plain ones, and a name that cannot be decoded gives way to the
    // plain one, or to nothing if there is none. Underscores turn into blanks except in database
    // names. Ids are hexadecimal and must fit 16 bits: 10580 is 66944, above 65535. Behind a PCI
    // bridge the ID_USB_ properties are read instead, and without both ids there the device stays
    // listed as PCI.
    const Case cases[] = {
        {"escaped names win and are decoded",
         usb({{"ID_VENDOR_ENC", "Holybro\\x20Ltd"}, {"ID_VENDOR", "x"}, {"ID_MODEL_ENC", "Pixhawk6X"}}),
         Expected{PortKind::kUsb, "Pixhawk6X", "Holybro Ltd"}},
        {"underscores become blanks in escaped and plain names",
         usb({{"ID_VENDOR_ENC", "Cube_Pilot"}, {"ID_MODEL", "CubeOrange_Plus"}}),
         Expected{PortKind::kUsb, "CubeOrange Plus", "Cube Pilot"}},
        {"a malformed escape falls back to the plain name",
         usb({{"ID_VENDOR_ENC", "Bad\\x2"}, {"ID_VENDOR", "FTDI"}, {"ID_MODEL_ENC", "\\q"}}),
         Expected{PortKind::kUsb, std::nullopt, "FTDI"}},
        {"escapes that decode to bytes that are not UTF-8 fall back too",
         usb({{"ID_VENDOR_ENC", "\\xff\\xfe"}, {"ID_VENDOR", "Silicon_Labs"}}),
         Expected{PortKind::kUsb, std::nullopt, "Silicon Labs"}},
        {"the hardware database's names are shown as they are",
         usb({{"ID_VENDOR_FROM_DATABASE", "Future_Technology Devices"},
              {"ID_MODEL_FROM_DATABASE", "FT232 Serial (UART) IC"}}),
         Expected{PortKind::kUsb, "FT232 Serial (UART) IC", "Future_Technology Devices"}},
        {"an empty escaped name is a name", usb({{"ID_VENDOR_ENC", ""}, {"ID_VENDOR", "ignored"}}),
         Expected{PortKind::kUsb, std::nullopt, ""}},
        {"vendor id not hexadecimal",
         {{"ID_BUS", "usb"}, {"ID_VENDOR_ID", "zz12"}, {"ID_MODEL_ID", "1058"}},
         std::nullopt},
        {"product id too large", {{"ID_BUS", "usb"}, {"ID_VENDOR_ID", "2dae"}, {"ID_MODEL_ID", "10580"}}, std::nullopt},
        {"product id missing", {{"ID_BUS", "usb"}, {"ID_VENDOR_ID", "2dae"}}, std::nullopt},
        {"vendor id empty", {{"ID_BUS", "usb"}, {"ID_VENDOR_ID", ""}, {"ID_MODEL_ID", "1058"}}, std::nullopt},
        {"USB adapter behind a PCI bridge",
         {{"ID_BUS", "pci"},
          {"ID_USB_VENDOR_ID", "0403"},
          {"ID_USB_MODEL_ID", "6001"},
          {"ID_USB_VENDOR", "FTDI"},
          {"ID_USB_MODEL_ENC", "FT232R\\x20USB\\x20UART"},
          {"ID_VENDOR_FROM_DATABASE", "not a bridged name"}},
         Expected{PortKind::kUsb, "FT232R USB UART", "FTDI"}},
        {"PCI bridge without both USB ids",
         {{"ID_BUS", "pci"}, {"ID_USB_VENDOR_ID", "0403"}},
         Expected{PortKind::kPci, std::nullopt, std::nullopt}},
        {"another bus",
         {{"ID_BUS", "platform"}, {"ID_MODEL", "x"}},
         Expected{PortKind::kOther, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        const test::FakeSerialPorts ports({test::tty_device("/dev/ttyACM0", c.properties)});
        const auto listed = enumerate_ports(ports);
        // A row without an expected port wants an empty list, so there is no element for the
        // checks below to read.
        if (!c.expected) {
            EXPECT_TRUE(listed.empty()) << c.what;
            continue;
        }
        // The assertion ends the test on a wrong count, which keeps listed[0] from reading past an
        // empty list.
        ASSERT_EQ(listed.size(), 1u) << c.what;
        EXPECT_EQ(listed[0].path, "/dev/ttyACM0") << c.what;
        EXPECT_EQ(listed[0].kind, c.expected->kind) << c.what;
        EXPECT_EQ(listed[0].product, c.expected->product) << c.what;
        EXPECT_EQ(listed[0].manufacturer, c.expected->manufacturer) << c.what;
    }
}

// With no ID_BUS the kind rests on the ancestors alone, ordered from the direct parent upwards.
TEST(EnumeratedPort, WithoutABusTheUsbInterfaceDecides) {
    const auto tty = [](std::vector<TtyAncestor> ancestors) {
        auto device = test::tty_device("/dev/ttyUSB0");
        // Replaces whatever ancestors the helper filled in, so each row controls the full chain.
        device.ancestors = std::move(ancestors);
        return device;
    };
    // A parent that names a USB serial driver but has no devtype; the driver name by itself does
    // not make the port USB, as the last row shows.
    const TtyAncestor port{.devtype = "", .driver = "ftdi_sio", .modalias = std::nullopt};
    const auto interface = [](std::string modalias) {
        return TtyAncestor{.devtype = "usb_interface", .driver = "", .modalias = std::move(modalias)};
    };
    struct Case {
        std::string_view what;
        std::vector<TtyAncestor> ancestors;
        PortKind kind;
    };
    // The modalias must have four hexadecimal digits after v and a p with its own four later on,
    // not necessarily at once: v1A2Bxyzp00ff passes, v23p0043 does not. The search stops at the
    // first usb_interface, so a malformed one hides a good one further up, and a usb_device
    // ancestor is not read.
    const Case cases[] = {
        {"interface above the parent",
         {port, interface("usb:v0403p6001d0600dc00dsc00dp00icFFiscFFipFFin00")},
         PortKind::kUsb},
        {"parent is the interface", {interface("usb:v2341p0043d0001")}, PortKind::kUsb},
        {"product id further on", {interface("usb:v1A2Bxyzp00ff")}, PortKind::kUsb},
        {"short vendor id", {interface("usb:v23p0043")}, PortKind::kOther},
        {"no product id", {interface("usb:v2341d0001")}, PortKind::kOther},
        {"interface without a modalias",
         {{.devtype = "usb_interface", .driver = "", .modalias = std::nullopt}},
         PortKind::kOther},
        {"the nearest interface is the one read",
         {port, interface("usb:vXXXX"), interface("usb:v2341p0043")},
         PortKind::kOther},
        {"no interface",
         {port, {.devtype = "usb_device", .driver = "usb", .modalias = "usb:v2341p0043"}},
         PortKind::kOther},
    };
    for (const auto& c : cases) {
        const test::FakeSerialPorts ports({tty(c.ancestors)});
        const auto listed = enumerate_ports(ports);
        ASSERT_EQ(listed.size(), 1u) << c.what;
        EXPECT_EQ(listed[0].kind, c.kind) << c.what;
        // The modalias yields ids but no names, so even a port found to be USB has no product.
        EXPECT_EQ(listed[0].product, std::nullopt) << c.what;
    }
}

// One mixed list shows which devices fall out and that the rest keep the order in which they were
// reported.
TEST(EnumeratedPort, DevicesWithoutNodeOrParentAndEmptyLegacySlotsAreLeftOut) {
    auto no_node = test::tty_device("/dev/ttyACM1");
    no_node.devnode.reset();
    auto no_parent = test::tty_device("/dev/ttyGS0");
    no_parent.ancestors.clear();
    // An rfcomm port has no parent either, yet it stays and is listed as Bluetooth; the same lack
    // removes ttyGS0.
    auto rfcomm = test::tty_device("/dev/rfcomm0");
    rfcomm.ancestors.clear();
    // The byte 0xFF never occurs in UTF-8, so this path is not text and the device is left out.
    auto not_text = test::tty_device("/dev/tty\xff");
    // The second argument names the ports whose open test succeeds. ttyS0 and ttyS1 share the
    // legacy driver, so both are tried and only ttyS0 is listed; ttyAMA0 has another driver and is
    // listed without a try.
    const test::FakeSerialPorts ports(
        {
            test::tty_device("/dev/ttyS0", {}, "serial8250"),
            no_node,
            test::tty_device("/dev/ttyS1", {}, "serial8250"),
            no_parent,
            rfcomm,
            not_text,
            test::tty_device("/dev/ttyAMA0", {}, "uart-pl011"),
        },
        {"/dev/ttyS0"});

    std::vector<std::pair<std::string, PortKind>> listed;
    for (const auto& port : enumerate_ports(ports)) listed.emplace_back(port.path, port.kind);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, PortKind>>{{"/dev/ttyS0", PortKind::kOther},
                                                                     {"/dev/rfcomm0", PortKind::kBluetooth},
                                                                     {"/dev/ttyAMA0", PortKind::kOther}}));
    // Only the legacy driver's ports are opened.
    EXPECT_EQ(ports.open_tests(), (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS1"}));
}

// Decoding is all or nothing: one bad escape, or a result that is not UTF-8, gives no value
// instead of a partial text.
TEST(EnumeratedPort, UdevEscapesDecode) {
    struct Case {
        std::string_view encoded;
        std::optional<std::string> decoded;
    };
    // The text is decoded in a single pass, so the backslash made from 5c does not start a new
    // escape with the x20 behind it. The bytes c3 and a9 form one character together, but c3 alone
    // is incomplete and fails.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\\x20b\\x2fc", "a b/c"},
        {"\\x5cx20", "\\x20"},
        {"caf\\xc3\\xA9", "caf\xc3\xa9"},
        {"\\xff", std::nullopt},
        {"\\xc3", std::nullopt},
        {"\\x2", std::nullopt},
        {"\\x", std::nullopt},
        {"\\xg0", std::nullopt},
        {"\\y20", std::nullopt},
        {"trailing\\", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_udev_escapes(c.encoded), c.decoded) << c.encoded;
}

}  // namespace
}  // namespace brix::telemetry
