/*
 * Cuts a host:port text in two and turns a port text into a number, as separate steps, so a split
 * that succeeds says nothing about the port.
 */
#include "services/telemetry/link/host_port.hpp"

#include <charconv>

namespace brix::telemetry {

// The result views the caller's text, which must outlive it. "::1:5760" gives "::1" and "5760".
std::optional<HostPort> split_host_port(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return HostPort{text.substr(0, colon), text.substr(colon + 1)};
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // from_chars alone would take a leading '-' and stop at the first non-digit.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "70000" parses but is out of range; longer numbers that overflow set error.
    if (error != std::errc() || value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace brix::telemetry
