/*
 * Turns endpoint text into socket addresses and decides which addresses an endpoint may not point
 * at. The strict parser takes an address with its port; the lenient one takes a host alone, in any
 * form inet_aton reads. Both yield a sockaddr_storage, which refused_address then judges by its
 * bytes. IPv4 values are in network order inside the socket structures and in host order for the
 * range checks, so each crossing between the two converts.
 */
#include "services/telemetry/endpoints/endpoint_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "services/telemetry/link/host_port.hpp"
#include "text/ip_address.hpp"

namespace brix::telemetry {
namespace {

// The address must already be in network order, as inet_aton leaves it; only the port is converted
// here.
sockaddr_storage ipv4_address(in_addr address, std::uint16_t port) {
    sockaddr_storage storage{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr = address;
    return storage;
}

sockaddr_storage socket_address(const text::IpAddress& address, std::uint16_t port) {
    if (address.is_v4()) return ipv4_address(in_addr{.s_addr = htonl(address.v4_value())}, port);
    sockaddr_storage storage{};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(v6.sin6_addr.s6_addr, address.v6_bytes().data(), address.v6_bytes().size());
    return storage;
}

std::optional<text::IpAddress> ipv6_literal(std::string_view text) {
    auto address = text::IpAddress::parse(text);
    if (!address || address->is_v4()) return std::nullopt;
    return address;
}

std::optional<AddressRefusal> refused_ipv4(std::uint32_t host_order, bool mapped) {
    const auto range = forbidden_ipv4_range(host_order);
    if (!range) return std::nullopt;
    const auto first = host_order >> 24;
    // The rules answer ::ffff:127.x and ::ffff:0.x as loopback or unspecified, whatever their form.
    if (mapped && (first == 0 || first == 127)) return AddressRefusal{std::string(kLoopbackOrUnspecified), false};
    return AddressRefusal{fmt::format("host is in forbidden range: {}", *range), first >= 224};
}

}  // namespace

std::string endpoint_address_text(const TelemetryEndpoint& endpoint) {
    return fmt::format("{}:{}", endpoint.host, endpoint.port);
}

std::expected<sockaddr_storage, std::string> parse_socket_address(std::string_view text) {
    const auto parts = split_host_port(text);
    const auto port = parts ? parse_port(parts->port) : std::nullopt;
    // The empty-host test must come before front() and back() below, which need at least one
    // character.
    if (!port || parts->host.empty() || text.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("invalid socket address syntax"));
    }
    const auto host = parts->host;
    if (host.front() == '[' && host.back() == ']') {
        if (const auto v6 = ipv6_literal(host.substr(1, host.size() - 2))) return socket_address(*v6, *port);
    } else if (const auto v4 = text::IpAddress::parse(host); v4 && v4->is_v4()) {
        return socket_address(*v4, *port);
    }
    return std::unexpected(std::string("invalid socket address syntax"));
}

std::optional<sockaddr_storage> parse_host_address(std::string_view host, std::uint16_t port) {
    // inet_aton stops at white space and takes what came before it.
    if (host.empty() ||
        std::ranges::any_of(host, [](char c) { return c == '\0' || std::isspace(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    auto inner = host;
    if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']') inner = inner.substr(1, inner.size() - 2);
    if (const auto v6 = ipv6_literal(inner)) return socket_address(*v6, port);
    if (in_addr v4{}; inner == host && ::inet_aton(std::string(host).c_str(), &v4) != 0) return ipv4_address(v4, port);
    return std::nullopt;
}

// Takes the address in host order: 0xC0000201 splits into 192, 0 and 2 and is found in TEST-NET-1.
// Private ranges such as 10/8 and 192.168/16 are not listed and give nothing.
std::optional<std::string_view> forbidden_ipv4_range(std::uint32_t address) {
    const auto a = address >> 24;
    const auto b = (address >> 16) & 0xff;
    const auto c = (address >> 8) & 0xff;
    if (a == 0) return "unspecified (0.0.0.0/8)";
    if (a == 127) return "loopback (127/8)";
    if (a == 169 && b == 254) return "link-local (169.254/16)";
    if (a == 192 && b == 0 && c == 2) return "TEST-NET-1 (192.0.2/24)";
    if (a == 198 && b == 51 && c == 100) return "TEST-NET-2 (198.51.100/24)";
    if (a == 203 && b == 0 && c == 113) return "TEST-NET-3 (203.0.113/24)";
    if (a >= 224 && a <= 239) return "multicast (224.0.0.0/4)";
    if (a >= 240) return "reserved (240.0.0.0/4)";
    return std::nullopt;
}

std::optional<AddressRefusal> refused_address(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return refused_ipv4(ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr), false);
    }
    if (address.ss_family != AF_INET6) return AddressRefusal{"unsupported address family", false};
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    text::IpAddress::V6Bytes bytes{};
    std::memcpy(bytes.data(), v6.s6_addr, bytes.size());
    // An address that delivers to an IPv4 host is judged as that host.
    const auto ip = text::IpAddress::v6(bytes);
    if (const auto carried = ip.carried_v4()) return refused_ipv4(*carried, ip.is_v4_mapped());
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) {
        return AddressRefusal{std::string(kLoopbackOrUnspecified), false};
    }
    if (IN6_IS_ADDR_MULTICAST(&v6)) return AddressRefusal{"host is in forbidden range: multicast (ff00::/8)", true};
    return std::nullopt;
}

socklen_t address_length(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

}  // namespace brix::telemetry
