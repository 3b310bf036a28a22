// An IP address as a value: parsed once from its text (IPv4 in dotted-decimal form, IPv6 without
// brackets or zone), so every judgement about an address is made on its bytes, never on how it
// was written. Also tells the IPv4 address an IPv6 address carries, for the forms that deliver
// to an IPv4 host. A plain value; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brix::text {

class IpAddress {
public:
    using V6Bytes = std::array<std::uint8_t, 16>;

    // Nothing when the whole text is not such an address.
    static std::optional<IpAddress> parse(std::string_view text);
    static IpAddress v4(std::uint32_t host_order) { return IpAddress(host_order); }
    static IpAddress v6(const V6Bytes& bytes) { return IpAddress(bytes); }

    bool is_v4() const { return v4_.has_value(); }
    // IPv4 only: the address in host byte order.
    std::uint32_t v4_value() const { return v4_.value_or(0); }
    // IPv6 only: the address in network byte order.
    const V6Bytes& v6_bytes() const { return v6_; }

    // 127.0.0.0/8 or ::1.
    bool is_loopback() const;
    // 0.0.0.0 or ::.
    bool is_unspecified() const;
    // ::ffff:a.b.c.d
    bool is_v4_mapped() const;
    // The IPv4 address an IPv6 address carries: v4-mapped (::ffff:0:0/96), v4-translated
    // (::ffff:0:0:0/96), v4-compatible (::/96, but :: and ::1), the NAT64 well-known prefix
    // (64:ff9b::/96) and 6to4 (2002::/16). Nothing for IPv4 and other IPv6 addresses.
    std::optional<std::uint32_t> carried_v4() const;

    // The standard text form: dotted decimal, or RFC 5952 IPv6 (v4-mapped as "::ffff:" and dotted).
    std::string to_string() const;

    bool operator==(const IpAddress&) const = default;

private:
    explicit IpAddress(std::uint32_t v4) : v4_(v4) {}
    explicit IpAddress(const V6Bytes& v6) : v6_(v6) {}

    std::optional<std::uint32_t> v4_;
    V6Bytes v6_{};
};

}  // namespace brix::text
