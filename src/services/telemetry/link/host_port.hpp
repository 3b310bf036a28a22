// The host:port texts of the telemetry configuration: a TCP link to the flight controller is
// stored as "host:port" in serial_port, where the host may itself hold ':' (an IPv6 literal).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brix::telemetry {

struct HostPort {
    std::string_view host;
    std::string_view port;  // the text after the last ':'
};

// Splits at the last ':'; none for a text without one.
std::optional<HostPort> split_host_port(std::string_view text);

// A port text of ASCII digits with an optional leading '+', from 1 to 65535; none otherwise.
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace brix::telemetry
