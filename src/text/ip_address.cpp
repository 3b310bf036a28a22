/*
 * Parses, classifies and prints IP addresses. An address is either an IPv4 number in host order,
 * so shifts and comparisons work on its value, or sixteen IPv6 bytes in network order; is_v4()
 * decides which one a method reads. IPv6 forms with an IPv4 address inside stay IPv6 until
 * carried_v4 takes it out.
 */
#include "text/ip_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace brix::text {
namespace {

// The four bytes at `at`, read as an IPv4 address in host order.
std::uint32_t v4_at(const IpAddress::V6Bytes& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// The prefix must be no longer than the sixteen bytes.
bool starts_with(const IpAddress::V6Bytes& bytes, std::initializer_list<std::uint8_t> prefix) {
    return std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;  // the parser would stop there
    // inet_pton needs a terminating NUL, which a string_view does not promise.
    const std::string terminated(text);
    if (in_addr v4{}; ::inet_pton(AF_INET, terminated.c_str(), &v4) == 1) return IpAddress(ntohl(v4.s_addr));
    if (in6_addr v6{}; ::inet_pton(AF_INET6, terminated.c_str(), &v6) == 1) {
        V6Bytes bytes{};
        std::memcpy(bytes.data(), v6.s6_addr, bytes.size());
        return IpAddress(bytes);
    }
    return std::nullopt;
}

bool IpAddress::is_loopback() const {
    if (is_v4()) return (*v4_ >> 24) == 127;
    return v6_ == V6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
}

bool IpAddress::is_unspecified() const {
    return is_v4() ? *v4_ == 0 : v6_ == V6Bytes{};
}

std::string IpAddress::to_string() const {
    // INET6_ADDRSTRLEN holds the longest text of either family with its NUL.
    std::array<char, INET6_ADDRSTRLEN> written{};
    if (is_v4()) {
        const in_addr v4{.s_addr = htonl(*v4_)};
        ::inet_ntop(AF_INET, &v4, written.data(), written.size());
    } else {
        ::inet_ntop(AF_INET6, v6_.data(), written.data(), written.size());
    }
    return written.data();
}

bool IpAddress::is_v4_mapped() const {
    return !is_v4() && starts_with(v6_, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff});
}

std::optional<std::uint32_t> IpAddress::carried_v4() const {
    if (is_v4()) return std::nullopt;
    // The mapped (::ffff:0:0/96), translated (::ffff:0:0:0/96) and NAT64 (64:ff9b::/96) prefixes
    // all fill twelve bytes, which leaves the IPv4 address in the last four.
    if (is_v4_mapped() || starts_with(v6_, {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0}) ||
        starts_with(v6_, {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0})) {
        return v4_at(v6_, 12);
    }
    if (starts_with(v6_, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) {
        const auto carried = v4_at(v6_, 12);
        // :: and ::1 are IPv6's own unspecified and loopback addresses.
        return carried > 1 ? std::optional(carried) : std::nullopt;
    }
    // 6to4 puts the IPv4 address right after its two-byte prefix: 2002:c000:201:: carries
    // 192.0.2.1.
    if (starts_with(v6_, {0x20, 0x02})) return v4_at(v6_, 2);
    return std::nullopt;
}

}  // namespace brix::text
