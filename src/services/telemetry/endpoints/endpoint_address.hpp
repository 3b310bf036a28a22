// The addresses of the ground-station endpoints: the address text of a stored row, socket-address
// literals, and the classes of address no endpoint may point at. Judgements are made on parsed
// addresses, not on how they are written, so 127.1, 2130706433 and [::ffff:7f00:1] are all
// loopback. Pure; any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "services/telemetry/telemetry_config.hpp"

namespace brix::telemetry {

// The host, a colon and the port: "gcs.local:14550", "[fe80::1]:14550" (no brackets are added).
std::string endpoint_address_text(const TelemetryEndpoint& endpoint);

// An IPv4 address with its port, or a bracketed IPv6 address with its port; no name lookup.
std::expected<sockaddr_storage, std::string> parse_socket_address(std::string_view text);

// The host as an address, when it is written as one: dotted decimal, any other form the system
// resolver reads as IPv4 (127.1, 0x7f.1, 2130706433), or IPv6 with or without brackets.
std::optional<sockaddr_storage> parse_host_address(std::string_view host, std::uint16_t port = 0);

// The refusal texts of the endpoint rules.
inline constexpr std::string_view kLoopbackOrUnspecified = "host cannot be a loopback or unspecified address";

struct AddressRefusal {
    std::string message;
    // Multicast, broadcast or reserved: nothing a single ground station listens on.
    bool multicast_or_reserved = false;
};

// The range text of the forbidden IPv4 range holding a.b.c.d ("loopback (127/8)"), if any.
std::optional<std::string_view> forbidden_ipv4_range(std::uint32_t host_order);

// Why no endpoint may point at the address, in the endpoint rules' words; nothing when it may.
// An IPv6 address that carries an IPv4 address (v4-mapped, v4-translated, v4-compatible, NAT64,
// 6to4) is judged as that IPv4 address: with the IPv4 range's text, but a v4-mapped loopback or
// unspecified address takes the loopback text the rules give ::ffff:127.x.
std::optional<AddressRefusal> refused_address(const sockaddr_storage& address);

// The length of the address's family (for sendto and connect).
socklen_t address_length(const sockaddr_storage& address);

}  // namespace brix::telemetry
