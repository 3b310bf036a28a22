// Which of a browser's ICE candidates the preview sends its connectivity checks to. A candidate
// is only an address and port that the offer names, so without this any viewer could aim the
// server's STUN requests: at the device's own sockets (the MAVLink link would take the first
// datagram for its flight controller), at loopback services, at multicast or broadcast groups.
// A browser on the device itself, at a port of its own, still gets its checks. Pure apart from
// read_device_endpoints; any thread.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace brix::camera::webrtc {

// An address of either family as 16 bytes, IPv4 in its IPv4-mapped IPv6 form, so that an IPv4
// address written either way compares alike.
using IpBytes = std::array<std::uint8_t, 16>;

// The browser's candidates beyond this many are not used.
inline constexpr std::size_t kMaxRemoteCandidates = 10;

struct DeviceEndpoints {
    std::vector<IpBytes> addresses;           // the device's interface addresses
    std::vector<IpBytes> broadcasts;          // their IPv4 broadcast addresses
    std::vector<std::uint16_t> server_ports;  // every port the server itself listens on
};

// The interfaces' addresses as they are now, with the server's ports.
DeviceEndpoints read_device_endpoints(std::span<const std::uint16_t> server_ports);

// Nothing for a family other than IPv4 and IPv6.
std::optional<IpBytes> ip_bytes(const sockaddr& address);

// Why checks must not go to the address and port ("loopback", "unspecified", "multicast",
// "broadcast", "a port of this server"), or nothing when they may.
std::optional<std::string_view> refused_candidate(const IpBytes& address, std::uint16_t port,
                                                  const DeviceEndpoints& device);

}  // namespace brix::camera::webrtc
