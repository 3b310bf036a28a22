// The serial port list through the real server, over a sysroot and handed-in udev devices.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <SQLiteCpp/Database.h>

#include "db/database.hpp"

#include "support/app_fixture.hpp"
#include "support/fake_serial_ports.hpp"

namespace brix {
namespace {

// Asks the app for its serial port list and compares the reply with what the test laid out on
// disk. One test pairs made-up udev devices with device files and links in a temporary sysroot, so
// the whole body can be compared byte for byte. The other hands in no devices, so its list depends
// on the machine and just the shape of the reply is checked.
test::HttpReply ports_as(const test::AppFixture& app, const auth::Claims& claims) {
    return app.call_as(claims, {.target = "/api/telemetry/ports"});
}

// The USB device's model and vendor properties become the description "Pixhawk6X (Holybro)". The
// ttyS1 entry has no properties, just a driver name, and the expected list leaves it out.
test::FakeSerialPorts pixhawk_on_usb() {
    return test::FakeSerialPorts(std::vector{
        test::tty_device("/dev/ttyACM0", {{"ID_BUS", "usb"},
                                          {"ID_VENDOR_ID", "2dae"},
                                          {"ID_MODEL_ID", "1058"},
                                          {"ID_VENDOR_ENC", "Holybro"},
                                          {"ID_MODEL_ENC", "Pixhawk6X"}}),
        test::tty_device("/dev/ttyS1", {}, "serial8250"),
    });
}

TEST(TelemetryPorts, EveryRoleGetsTheSortedList) {
    const auto ports = pixhawk_on_usb();
    // The options take a pointer to the ports, so they are declared before the app and outlive it.
    const test::AppFixture app(test::AppOptions{.serial_ports = &ports});
    const auto readonly = test::readonly_claims(app);
    const auto root = app.sysroot();
    // The text is 30 characters and the length 31 keeps the closing NUL, which device-tree strings
    // carry; without the length the string would end before it.
    app.data().write("sysroot/proc/device-tree/model", std::string("Raspberry Pi 4 Model B Rev 1.5\0", 31));
    // Empty files are enough to make a port available. ttyS0 and ttyS4 get none, so they are
    // listed with "available":false.
    app.data().write("sysroot/dev/ttyACM0", "");
    app.data().write("sysroot/dev/ttyAMA0", "");
    test::make_device_link(root, "/dev/serial0", "ttyAMA0");
    test::make_device_link(root, "/dev/serial/by-id/usb-Holybro_Pixhawk6X-if00", "../../ttyACM0");

    // A link does not replace its target: ttyACM0 and ttyAMA0 are each listed under the link and
    // again under their own name.
    constexpr std::string_view kList =
        R"j([{"path":"/dev/serial/by-id/usb-Holybro_Pixhawk6X-if00",)j"
        R"j("description":"Stable USB serial by-id (usb-Holybro_Pixhawk6X-if00)","available":true},)j"
        R"j({"path":"/dev/ttyACM0","description":"Pixhawk6X (Holybro)","available":true},)j"
        R"j({"path":"/dev/serial0","description":"Pi primary GPIO UART (CM4 TELEM2 first choice)",)j"
        R"j("available":true},)j"
        R"j({"path":"/dev/ttyAMA0","description":"Pi GPIO UART (TX/RX pins)","available":true},)j"
        R"j({"path":"/dev/ttyS0","description":"Pi Mini UART candidate","available":false},)j"
        R"j({"path":"/dev/ttyS4","description":"Pixhawk CM4 internal TELEM2 candidate (alternate)",)j"
        R"j("available":false}])j";
    for (const auto& claims : {test::admin_claims(), readonly}) {
        const auto reply = ports_as(app, claims);
        EXPECT_EQ(reply.status, 200) << claims.role;
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.body, kList) << claims.role;
    }
    // Without claims the request is refused, so the list is open to each role but not to the
    // public.
    EXPECT_EQ(app.get("/api/telemetry/ports").status, 401);
}

TEST(TelemetryPorts, ThisMachinesOwnUdevAnswersAnArray) {
    const test::AppFixture app;
    const auto reply = ports_as(app, test::admin_claims());
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(boost::json::parse(reply.body).is_array()) << reply.body;
}

}  // namespace
}  // namespace brix
