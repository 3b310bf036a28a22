/*
 * Decides whether an ICE candidate's address and port may receive connectivity checks. Socket
 * addresses of both families are first brought into one 16-byte form, and each test then works on
 * those bytes alone. A snapshot of the interfaces supplies the device's own addresses and
 * broadcasts; the tests compare against that snapshot and do not ask the system again.
 */
#include "services/camera/webrtc/candidate_filter.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace brix::camera::webrtc {
namespace {

// The mapped form is ten zero bytes, two of 0xFF, then the four IPv4 octets at indexes 12 to 15.
bool is_ipv4_mapped(const IpBytes& address) {
    return std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
           address[10] == 0xFF && address[11] == 0xFF;
}

// Link-local IPv6 addresses carry their interface apart from the 16 bytes, so only the bytes
// are compared: a candidate naming the device's address on another link is still the device.
bool contains(const std::vector<IpBytes>& addresses, const IpBytes& address) {
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

}  // namespace

// Copies into a typed structure with memcpy instead of casting the pointer, which keeps clear of
// aliasing and alignment rules. The caller's storage must be as large as its family says, since a
// sockaddr_in6 is longer than a plain sockaddr.
std::optional<IpBytes> ip_bytes(const sockaddr& address) {
    IpBytes bytes{};
    if (address.sa_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, &address, sizeof v4);
        bytes[10] = bytes[11] = 0xFF;
        std::memcpy(bytes.data() + 12, &v4.sin_addr, 4);
        return bytes;
    }
    if (address.sa_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, &address, sizeof v6);
        std::memcpy(bytes.data(), &v6.sin6_addr, 16);
        return bytes;
    }
    return std::nullopt;
}

DeviceEndpoints read_device_endpoints(std::span<const std::uint16_t> server_ports) {
    DeviceEndpoints device{
        .addresses = {}, .broadcasts = {}, .server_ports = {server_ports.begin(), server_ports.end()}};
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return device;
    for (const ifaddrs* item = list; item; item = item->ifa_next) {
        // An interface without an address is listed with a null pointer.
        if (!item->ifa_addr) continue;
        const auto address = ip_bytes(*item->ifa_addr);
        if (!address) continue;
        device.addresses.push_back(*address);
        // From the netmask: an address given without "brd" reports itself as its broadcast.
        if (item->ifa_addr->sa_family == AF_INET && item->ifa_netmask) {
            if (const auto mask = ip_bytes(*item->ifa_netmask)) {
                IpBytes broadcast = *address;
                for (std::size_t i = 12; i < 16; ++i) broadcast[i] |= static_cast<std::uint8_t>(~(*mask)[i]);
                // A /31 or /32 has no broadcast address.
                const bool has_broadcast = (*mask)[15] != 0xFF && (*mask)[15] != 0xFE;
                if (has_broadcast) device.broadcasts.push_back(broadcast);
            }
        }
    }
    ::freeifaddrs(list);
    return device;
}

std::optional<std::string_view> refused_candidate(const IpBytes& address, std::uint16_t port,
                                                  const DeviceEndpoints& device) {
    if (is_ipv4_mapped(address)) {
        const auto first = address[12];
        if (first == 127) return "loopback";
        if (first == 0) return "unspecified";
        if (first >= 224 && first <= 239) return "multicast";
        if (std::all_of(address.begin() + 12, address.end(), [](std::uint8_t b) { return b == 0xFF; }) ||
            contains(device.broadcasts, address)) {
            return "broadcast";
        }
    } else {
        // Covers both ::1 and ::, which differ only in the last byte.
        const bool zero_until_last =
            std::all_of(address.begin(), address.end() - 1, [](std::uint8_t b) { return b == 0; });
        if (zero_until_last && address[15] == 1) return "loopback";
        if (zero_until_last && address[15] == 0) return "unspecified";
        if (address[0] == 0xFF) return "multicast";
    }
    // Address and port must both match, and this holds for either family.
    if (contains(device.addresses, address) &&
        std::find(device.server_ports.begin(), device.server_ports.end(), port) != device.server_ports.end()) {
        return "a port of this server";
    }
    return std::nullopt;
}

}  // namespace brix::camera::webrtc
