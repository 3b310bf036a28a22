/*
 * Checks which Host values DeviceHosts accepts as naming this device. Address literals, localhost,
 * the built-in .local names and the machine's own host name pass without configuration; further
 * names come from the parsed list or from the dynamic DNS settings in the database. Passing
 * nullptr as the database leaves the dynamic DNS name out.
 */
#include "middleware/device_hosts.hpp"

#include <gtest/gtest.h>

#include "device/host_stats.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace brix::middleware {
namespace {

TEST(DeviceHosts, ListIsCommaSeparatedAndTrimmed) {
    EXPECT_EQ(DeviceHosts::parse(" drone.example ,, field.example,").names(),
              (std::vector<std::string>{"drone.example", "field.example"}));
    EXPECT_TRUE(DeviceHosts::parse("").names().empty());
}

TEST(DeviceHosts, AcceptsTheDevicesOwnNamesOnly) {
    const auto hosts = DeviceHosts::parse("drone.example, Field.Example");
    const auto own = device::host_name().value_or("");
    struct Case {
        std::string host;
        bool accepted;
    };
    // A name must match whole and without regard to case: an accepted name with something before
    // or after it is refused. A port is optional but must be numeric, and a bracket that opens
    // must close.
    const Case cases[] = {
        {"192.168.1.20:8080", true},
        {"192.168.1.20", true},
        {"[fe80::1]:8080", true},
        {"localhost:8080", true},
        {"LOCALHOST", true},
        {"zub.local:8080", true},
        {"raspberrypi.local", true},
        {own + ":8080", true},
        {own + ".local:8080", true},
        {"drone.example:8080", true},
        {"field.example", true},
        {"rebind.evil.example:8080", false},
        {"zub.local.evil.example", false},
        {"drone.example.evil", false},
        {"x" + own, false},
        {"", false},
        {"[fe80::1", false},
        {"zub.local:http", false},
        {"fe80::1", false},  // an IPv6 literal is written in brackets
    };
    for (const auto& c : cases) EXPECT_EQ(hosts.names_device(c.host, nullptr), c.accepted) << c.host;
}

TEST(DeviceHosts, TheDynamicDnsNameWhileDynamicDnsIsOn) {
    // Declared before the database so that it is destroyed after it.
    test::TempDir dir;
    const auto database = test::open_migrated_database(dir / "zub.db");
    const auto hosts = DeviceHosts::parse("");
    // Rewrites the single settings row. The same hosts object is used throughout, so each change
    // must be seen by the next names_device call without parsing again.
    const auto set = [&](bool enabled, std::string_view name) {
        database->lock()->exec("UPDATE network_config SET dynamic_dns_enabled = " + std::to_string(enabled ? 1 : 0) +
                               ", ddns_hostname = '" + std::string(name) + "' WHERE id = 1");
    };
    EXPECT_FALSE(hosts.names_device("drone.dynu.net:8080", database.get()));
    set(true, "drone.dynu.net");
    EXPECT_TRUE(hosts.names_device("drone.dynu.net:8080", database.get()));
    EXPECT_TRUE(hosts.names_device("Drone.Dynu.Net", database.get()));
    EXPECT_FALSE(hosts.names_device("other.dynu.net", database.get()));
    EXPECT_FALSE(hosts.names_device("drone.dynu.net", nullptr));
    // A name kept from a switched-off account may no longer point here.
    set(false, "drone.dynu.net");
    EXPECT_FALSE(hosts.names_device("drone.dynu.net:8080", database.get()));
}

}  // namespace
}  // namespace brix::middleware
