/*
 * Checks which remote ICE candidates are refused, given the device's own addresses, broadcast
 * addresses and server ports. The first test passes a made-up device to refused_candidate and
 * compares the reason returned. The second reads the endpoints of the machine running the test.
 * Both turn address text into IpBytes through address_of.
 */
#include "services/camera/webrtc/candidate_filter.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <string>

namespace brix::camera::webrtc {
namespace {

IpBytes address_of(const std::string& text) {
    sockaddr_storage storage{};
    if (text.find(':') == std::string::npos) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        v4.sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &v4.sin_addr), 1) << text;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
    }
    return ip_bytes(reinterpret_cast<const sockaddr&>(storage)).value();
}

TEST(CandidateFilter, RefusesWhatTheChecksMustNotReachAndKeepsTheRest) {
    const DeviceEndpoints device{
        .addresses = {address_of("10.29.0.1"), address_of("fd00:29::1"), address_of("fe80::1"),
                      address_of("127.0.0.1")},
        .broadcasts = {address_of("10.29.0.255")},
        .server_ports = {80, 14550, 40001, 5800},
    };
    struct Case {
        const char* address;
        std::uint16_t port;
        const char* refusal;  // nullptr: kept
    };
    const Case cases[] = {
        // Browsers elsewhere on the network.
        {"10.29.0.2", 50000, nullptr},
        {"10.29.0.2", 14550, nullptr},
        {"fd00:29::2", 14550, nullptr},
        {"192.168.1.20", 80, nullptr},
        // A browser on the device itself, at a port of its own.
        {"10.29.0.1", 50000, nullptr},
        {"fd00:29::1", 50001, nullptr},
        {"fe80::1", 50002, nullptr},
        // The device's own services.
        {"10.29.0.1", 14550, "a port of this server"},
        {"10.29.0.1", 80, "a port of this server"},
        {"10.29.0.1", 40001, "a port of this server"},
        {"fd00:29::1", 14550, "a port of this server"},
        {"fe80::1", 5800, "a port of this server"},
        {"::ffff:10.29.0.1", 14550, "a port of this server"},
        // Never a peer's address.
        {"127.0.0.1", 50000, "loopback"},
        {"127.5.6.7", 50000, "loopback"},
        {"::1", 50000, "loopback"},
        {"::ffff:127.0.0.1", 50000, "loopback"},
        {"0.0.0.0", 50000, "unspecified"},
        {"0.1.2.3", 50000, "unspecified"},
        {"::", 50000, "unspecified"},
        {"224.0.0.251", 5353, "multicast"},
        {"239.255.255.250", 1900, "multicast"},
        {"ff02::fb", 5353, "multicast"},
        {"255.255.255.255", 50000, "broadcast"},
        {"10.29.0.255", 50000, "broadcast"},
    };
    for (const auto& c : cases) {
        const auto refusal = refused_candidate(address_of(c.address), c.port, device);
        if (c.refusal) {
            EXPECT_EQ(refusal, std::optional<std::string_view>(c.refusal)) << c.address << " " << c.port;
        } else {
            // The message is evaluated only when the expectation fails, which is when refusal
            // holds a value to dereference.
            EXPECT_FALSE(refusal) << c.address << " " << c.port << ": " << *refusal;
        }
    }
}

TEST(CandidateFilter, TheDeviceKnowsItsLoopbackAddresses) {
    const std::uint16_t ports[] = {8080};
    const auto device = read_device_endpoints(ports);
    EXPECT_EQ(device.server_ports, (std::vector<std::uint16_t>{8080}));
    EXPECT_NE(std::find(device.addresses.begin(), device.addresses.end(), address_of("127.0.0.1")),
              device.addresses.end());
    // 127.0.0.1/8, and never an address of the device.
    EXPECT_NE(std::find(device.broadcasts.begin(), device.broadcasts.end(), address_of("127.255.255.255")),
              device.broadcasts.end());
    // An address in both lists could make a browser on the device itself be refused as a broadcast
    // address.
    for (const auto& broadcast : device.broadcasts) {
        EXPECT_EQ(std::find(device.addresses.begin(), device.addresses.end(), broadcast), device.addresses.end());
    }
}

}  // namespace
}  // namespace brix::camera::webrtc
