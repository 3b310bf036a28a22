/*
 * Checks a telemetry link configuration and returns the message of the first rule that fails. The
 * connection type picks the rules: serial_port is read as host:port for TCP and as a device path
 * for serial, while UDP leaves it unread and checks its bind port and optional peer. The baud rate
 * and protocol rules then apply whatever the type. The checks work on text and numbers alone; no
 * device or socket is opened.
 */
#include "services/telemetry/config_validation.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "text/strings.hpp"

namespace brix::telemetry {
namespace {

constexpr std::array kStandardBaudRates{4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
constexpr std::size_t kMaxSerialPathBytes = 255;
constexpr std::size_t kMaxPeerHostChars = 255;

bool in_port_range(std::int64_t port) {
    return port >= 1 && port <= 65535;
}

// Characters, not bytes: UTF-8 continuation bytes are not counted.
std::size_t char_count(std::string_view text) {
    // A continuation byte has 10 as its top two bits: "é" is C3 A9, and A9 & 0xC0 gives 0x80, so
    // only C3 is counted.
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Control characters, the blank, DEL and the C1 controls (U+0080 to U+009F, C2 80..9F in UTF-8).
bool has_control_or_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative without this cast and would
        // all count as below 0x21.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x21 || byte == 0x7F) return true;
        // C2 85 (U+0085) is refused, while C2 A9 (U+00A9) passes. The bound keeps a C2 in last
        // place from reading past the end.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool is_serial_device_path(std::string_view path) {
    // ".." is refused anywhere, even inside a name: "/dev/serial/by-id/.." would otherwise pass as
    // a direct child.
    if (path.size() > kMaxSerialPathBytes || path.contains("..") || path.contains('\\')) return false;
    if (has_control_or_blank(path) || text::contains_white_space(path)) return false;
    if (is_direct_child(path, "/dev/tty")) return true;
    // "/dev/serial0" leaves "0" and is accepted. "/dev/serial" leaves nothing, and
    // "/dev/serial/by-id/x" leaves more than digits, so both go on to the last test, which only
    // the second passes.
    if (path.starts_with("/dev/serial")) {
        const auto number = path.substr(std::string_view("/dev/serial").size());
        if (!number.empty() && std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) return true;
    }
    return is_direct_child(path, "/dev/serial/by-id/") || is_direct_child(path, "/dev/serial/by-path/");
}

std::expected<void, std::string> fail(std::string message) {
    return std::unexpected(std::move(message));
}

std::expected<void, std::string> check_tcp_address(std::string_view address) {
    // Splitting at the last colon lets an IPv6 host stand without brackets: "::1:5760" gives host
    // "::1" and port "5760".
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail("For TCP, serial_port must be in host:port format");
    const auto host = address.substr(0, colon);
    if (host.empty()) return fail("For TCP, host cannot be empty");
    if (!is_host_text(host)) return fail("For TCP, host contains invalid characters");
    const auto port = text::parse_unsigned(address.substr(colon + 1));
    if (!port || *port < 1 || *port > 65535) return fail("For TCP, port must be between 1 and 65535");
    return {};
}

// A fixed peer needs both halves; a host must be well formed.
std::expected<void, std::string> check_udp_peer(const std::optional<std::string>& host,
                                                const std::optional<std::int32_t>& port) {
    // Neither half set is valid and means no fixed peer. A port alone fails either way, but one
    // such as 70000 gets the range message first.
    if (!host) {
        if (!port) return {};
        if (!in_port_range(*port)) return fail("udp_peer_port must be between 1 and 65535");
        return fail("udp_peer_host and udp_peer_port must be set together");
    }
    if (host->empty() || char_count(*host) > kMaxPeerHostChars) return fail("udp_peer_host must be 1-255 characters");
    if (!is_host_text(*host)) return fail("udp_peer_host contains invalid characters");
    if (!port) return fail("udp_peer_host and udp_peer_port must be set together");
    if (!in_port_range(*port)) return fail("udp_peer_port must be between 1 and 65535");
    return {};
}

}  // namespace

// Empty text passes, as there is no character to refuse, so the TCP and UDP checks test for
// emptiness before calling this.
bool is_host_text(std::string_view host) {
    return std::ranges::all_of(host, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == ':';
    });
}

bool is_direct_child(std::string_view path, std::string_view prefix) {
    if (!path.starts_with(prefix)) return false;
    const auto name = path.substr(prefix.size());
    return !name.empty() && !name.contains('/');
}

std::expected<void, std::string> validate_config(const TelemetryConfig& config) {
    const auto& type = config.connection_type;
    // The type itself is checked last, so an unknown type with an empty serial_port is reported as
    // a missing serial_port.
    if (type != "udp" && config.serial_port.empty()) return fail("serial_port is required");
    if (type == "tcp") {
        if (auto checked = check_tcp_address(config.serial_port); !checked) return checked;
    }
    if (type == "serial" && !is_serial_device_path(config.serial_port)) {
        return fail(
            "serial_port must be a /dev/tty*, /dev/serialN, /dev/serial/by-id/*, or /dev/serial/by-path/* device "
            "path");
    }
    if (type == "udp") {
        if (!in_port_range(config.udp_bind_port)) return fail("udp_bind_port must be between 1 and 65535");
        if (auto checked = check_udp_peer(config.udp_peer_host, config.udp_peer_port); !checked) return checked;
    }
    // The rate must be a standard one for TCP and UDP too. Zero and negative rates would also fail
    // the table lookup; testing them first gives them their own message.
    if (config.baud_rate <= 0) return fail("baud_rate must be a positive value");
    if (std::ranges::find(kStandardBaudRates, config.baud_rate) == kStandardBaudRates.end()) {
        return fail("baud_rate must be a standard rate (4800-921600)");
    }
    if (config.protocol != "mavlink2") return fail("protocol must be 'mavlink2'");
    if (type != "serial" && type != "tcp" && type != "udp") {
        return fail("connection_type must be 'serial', 'tcp', or 'udp'");
    }
    return {};
}

}  // namespace brix::telemetry
