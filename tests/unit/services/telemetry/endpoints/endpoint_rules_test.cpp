// The endpoint rules judge addresses, not spellings: every way of writing an IPv4 address that
// the resolver reads gets the same verdict as its dotted form.
#include "services/telemetry/endpoints/endpoint_rules.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <random>

#include <fmt/format.h>

#include "services/telemetry/endpoints/endpoint_address.hpp"

namespace brix::telemetry {
namespace {

// Takes the verdict on each dotted form as the reference and requires the other spellings to reach
// the same one. A verdict holds the refusal text and is empty when the host is accepted, so
// comparing has_value() compares the decision, and the text checks further down compare the
// reason.
TEST(EndpointRules, EverySpellingOfAnIpv4AddressGetsTheVerdictOfItsDottedForm) {
    // The fixed seed gives the same addresses on each run, so a failing address can be met again.
    std::mt19937 random(20261216);
    // Half the draws from the interesting first octets, so every range is met often.
    const std::uint32_t firsts[] = {0, 10, 127, 169, 192, 198, 203, 224, 239, 240, 255};
    for (int i = 0; i < 20000; ++i) {
        auto address = static_cast<std::uint32_t>(random());
        // The table index comes from the whole drawn value, while only its low 24 bits survive
        // into the address. A draw of 0x12345678 leaves remainder 1 over the 11 entries, picks 10
        // and becomes 0x0A345678, which is 10.52.86.120.
        if (i % 2 == 0) address = (address & 0x00FFFFFF) | (firsts[address % std::size(firsts)] << 24);
        const auto a = address >> 24, b = (address >> 16) & 0xFF, c = (address >> 8) & 0xFF, d = address & 0xFF;
        const auto dotted = fmt::format("{}.{}.{}.{}", a, b, c, d);
        const auto verdict = validate_endpoint_host(dotted);
        // The range lookup takes the number itself, first octet in the top byte, so the assertion
        // below ties the verdict on text to the verdict on the number.
        const auto range = forbidden_ipv4_range(address);
        ASSERT_EQ(verdict.has_value(), range.has_value()) << dotted;
        const bool loopback_or_unspecified = a == 0 || a == 127;
        for (const auto& spelling :
             {fmt::format("{}", address), fmt::format("0x{:x}", address), fmt::format("0{:o}", address),
              fmt::format("{}.{}", a, (b << 16) | (c << 8) | d), fmt::format("0x{:x}.0x{:x}.{}.{}", a, b, c, d)}) {
            const auto other = validate_endpoint_host(spelling);
            ASSERT_EQ(other.has_value(), verdict.has_value()) << spelling << " / " << dotted;
            // The few spellings that begin like a forbidden prefix keep the prefix rule's text.
            if (other && !spelling.starts_with("0.") && !spelling.starts_with("127.")) {
                // range can be dereferenced here: a refused spelling implies a refused dotted
                // form, and that implies a range, by the two assertions above.
                ASSERT_EQ(*other, fmt::format("host is in forbidden range: {}", *range)) << spelling;
            }
        }
        // The mapped form is tried with a dotted tail and with two hexadecimal groups; the capital
        // FFFF shows that letter case does not matter.
        for (const auto& mapped :
             {fmt::format("[::ffff:{}]", dotted), fmt::format("[::FFFF:{:x}:{:x}]", address >> 16, address & 0xFFFF)}) {
            const auto other = validate_endpoint_host(mapped);
            ASSERT_EQ(other.has_value(), verdict.has_value()) << mapped;
            // Mapped addresses in 0/8 and 127/8 share the text used for IPv6's own :: and ::1
            // instead of naming the IPv4 range, so they cannot go through the loop for the carried
            // forms below.
            if (other && loopback_or_unspecified) {
                ASSERT_EQ(*other, kLoopbackOrUnspecified) << mapped;
            }
        }
        // The other forms that deliver to the IPv4 host: v4-translated, NAT64, 6to4, v4-compatible
        // (whose 0.0.0.0 and 0.0.0.1 are IPv6's own :: and ::1).
        for (const auto& carried :
             {fmt::format("[::ffff:0:{}]", dotted), fmt::format("[64:ff9b::{}]", dotted),
              fmt::format("[2002:{:x}:{:x}::1]", address >> 16, address & 0xFFFF), fmt::format("[::{}]", dotted)}) {
            const auto other = validate_endpoint_host(carried);
            ASSERT_EQ(other.has_value(), verdict.has_value()) << carried;
            // For the numbers 0 and 1 the v4-compatible form is refused with another text, so only
            // the decision is compared. The prefix test singles that form out, because the other
            // three do not begin with [::0.
            if (other && (address > 1 || !carried.starts_with("[::0"))) {
                ASSERT_EQ(*other, fmt::format("host is in forbidden range: {}", *range)) << carried;
            }
        }
    }
}

TEST(EndpointRules, Ipv4CarriedInIpv6IsJudgedAsThatAddress) {
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"[::127.0.0.1]", "host is in forbidden range: loopback (127/8)"},
        {"[::ffff:0:7f00:1]", "host is in forbidden range: loopback (127/8)"},
        {"[64:ff9b::7f00:1]", "host is in forbidden range: loopback (127/8)"},
        {"[64:FF9B::169.254.1.1]", "host is in forbidden range: link-local (169.254/16)"},
        {"[2002:7f00:1::]", "host is in forbidden range: loopback (127/8)"},
        {"[2002:e000:1::5]", "host is in forbidden range: multicast (224.0.0.0/4)"},
        {"[::ffff:7f00:1]", "host cannot be a loopback or unspecified address"},
        {"[::1]", "host cannot be a loopback or unspecified address"},
        {"[64:ff9b::a00:1]", std::nullopt},
        {"[2002:c0a8:114::1]", std::nullopt},
        {"[64:ff9b:1::7f00:1]", std::nullopt},  // a network's own NAT64 prefix is not the well-known one
    };
    for (const auto& [host, refusal] : cases) {
        const auto verdict = validate_endpoint_host(host);
        EXPECT_EQ(verdict ? std::optional<std::string_view>(*verdict) : std::nullopt, refusal) << host;
    }
}

// Here the rule gets a parsed address instead of host text. Link-local IPv6 passes, while
// link-local IPv4 is refused even in its mapped form.
TEST(EndpointRules, ResolvedAddressesAreJudgedByClass) {
    struct Case {
        std::string host;  // as parse_host_address reads it
        std::optional<std::string> refusal;
        // Compared only when there is a refusal; in the accepted rows the value has no effect.
        bool multicast_or_reserved;
    };
    const Case cases[] = {
        {"192.168.1.20", std::nullopt, false},
        {"[2001:db8::1]", std::nullopt, false},
        {"[fe80::1]", std::nullopt, false},
        {"127.0.0.53", "host is in forbidden range: loopback (127/8)", false},
        {"0.0.0.0", "host is in forbidden range: unspecified (0.0.0.0/8)", false},
        {"[::1]", "host cannot be a loopback or unspecified address", false},
        {"[::]", "host cannot be a loopback or unspecified address", false},
        {"[::ffff:127.0.0.1]", "host cannot be a loopback or unspecified address", false},
        {"[::ffff:169.254.0.1]", "host is in forbidden range: link-local (169.254/16)", false},
        {"239.1.1.1", "host is in forbidden range: multicast (224.0.0.0/4)", true},
        {"255.255.255.255", "host is in forbidden range: reserved (240.0.0.0/4)", true},
        {"[ff02::1]", "host is in forbidden range: multicast (ff00::/8)", true},
    };
    for (const auto& c : cases) {
        // The port merely completes the socket address; the rows differ in the host alone.
        const auto address = parse_host_address(c.host, 14550);
        ASSERT_TRUE(address) << c.host;
        const auto refused = refused_address(*address);
        EXPECT_EQ(refused ? std::optional(refused->message) : std::nullopt, c.refusal) << c.host;
        if (refused) {
            EXPECT_EQ(refused->multicast_or_reserved, c.multicast_or_reserved) << c.host;
        }
    }
    // Whatever is not one complete literal gives no address: a name, a trailing blank, empty
    // brackets or a fifth part.
    for (const auto* name : {"gcs.local", "1.2.3.4 ", "", "[]", "1.2.3.4.5"})
        EXPECT_FALSE(parse_host_address(name)) << name;
}

TEST(EndpointRules, SocketAddressLiteralsNeedAnAddressAndAPort) {
    // 1 and 65535 are the ends of the accepted port range.
    for (const auto* text : {"10.0.0.1:14550", "[fe80::1]:1", "[::ffff:10.0.0.1]:65535"})
        EXPECT_TRUE(parse_socket_address(text)) << text;
    // IPv6 needs brackets, since without them the port could be read as one more group, and IPv4
    // must not have them. The short spelling 127.1 is refused here although the host rules read
    // it.
    for (const auto* text : {"10.0.0.1", "gcs.local:14550", "fe80::1:14550", "10.0.0.1:0", "10.0.0.1:70000",
                             "127.1:14550", "[10.0.0.1]:5", "10.0.0.1:-1"})
        EXPECT_FALSE(parse_socket_address(text)) << text;
}

}  // namespace
}  // namespace brix::telemetry
