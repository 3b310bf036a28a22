/*
 * Turns the telemetry configuration into a serial, UDP or TCP transport description, or into an
 * error text. from_config chooses by connection type and leaves UDP and TCP to helpers that check
 * the ports before building the value. A UDP peer is resolved to an address here, while a TCP host
 * stays a name that is looked up at each open.
 */
#include "services/telemetry/link/mavlink_transport.hpp"

#include <fmt/format.h>

#include "platform/name_lookup.hpp"

#include "services/telemetry/link/host_port.hpp"
#include "services/telemetry/link/socket_address.hpp"

namespace brix::telemetry {
namespace {

// Must run before the cast to 16 bits, which would wrap: 65536 would become 0 and 70000 would
// become 4464.
bool valid_port(std::int32_t port) {
    return port >= 0 && port <= 65535;
}

std::expected<sockaddr_storage, std::string> resolve(const std::string& host, std::int32_t port) {
    const auto found = platform::first_address(host, std::to_string(port), SOCK_DGRAM);
    if (!found) return std::unexpected(fmt::format("resolve {}:{}: {}", host, port, found.error()));
    // The lookup can succeed and still hold no address, so both layers are checked before the
    // double dereference.
    if (!*found) return std::unexpected(fmt::format("no addresses resolved for {}:{}", host, port));
    return **found;
}

std::expected<MavlinkTransport, std::string> udp_from_config(const TelemetryConfig& config) {
    if (!valid_port(config.udp_bind_port)) {
        return std::unexpected(fmt::format("udp_bind_port {} out of range", config.udp_bind_port));
    }
    UdpTransport udp{static_cast<std::uint16_t>(config.udp_bind_port), std::nullopt};
    // Host and port are both needed for a fixed peer; with either missing the peer stays empty and
    // the link latches a sender instead. A peer that is given but does not resolve is an error,
    // not a fall-back to latching.
    if (config.udp_peer_host && !config.udp_peer_host->empty() && config.udp_peer_port) {
        if (!valid_port(*config.udp_peer_port)) {
            return std::unexpected(fmt::format("udp_peer_port {} out of range", *config.udp_peer_port));
        }
        auto peer = resolve(*config.udp_peer_host, *config.udp_peer_port);
        if (!peer) return std::unexpected(peer.error());
        udp.peer = *peer;
    }
    return MavlinkTransport{udp};
}

std::expected<MavlinkTransport, std::string> tcp_from_config(const TelemetryConfig& config) {
    // For TCP the serial_port setting holds the host:port address.
    const auto address = split_host_port(config.serial_port);
    if (!address || address->host.empty()) {
        return std::unexpected(fmt::format("tcp address {} is not host:port", config.serial_port));
    }
    const auto port = parse_port(address->port);
    if (!port) return std::unexpected(fmt::format("tcp port in {} out of range", config.serial_port));
    return MavlinkTransport{TcpTransport{std::string(address->host), *port}};
}

}  // namespace

std::expected<MavlinkTransport, std::string> MavlinkTransport::from_config(const TelemetryConfig& config) {
    if (config.connection_type == "udp") return udp_from_config(config);
    if (config.connection_type == "tcp") return tcp_from_config(config);
    // Any type other than "udp" or "tcp", an empty or misspelt one included, is taken as serial.
    return MavlinkTransport{SerialTransport{config.serial_port, static_cast<std::uint32_t>(config.baud_rate)}};
}

std::string MavlinkTransport::describe() const {
    struct Describe {
        std::string operator()(const SerialTransport& serial) const {
            return fmt::format("Starting telemetry on serial {} @ {} baud", serial.path, serial.baud);
        }
        std::string operator()(const UdpTransport& udp) const {
            return fmt::format("Starting telemetry on udp://0.0.0.0:{} (peer: {})", udp.bind_port,
                               udp.peer ? socket_address_text(*udp.peer) : "learn-on-first-packet");
        }
        std::string operator()(const TcpTransport& tcp) const {
            return fmt::format("Starting telemetry on tcp://{}:{}", tcp.host, tcp.port);
        }
    };
    return std::visit(Describe{}, link);
}

}  // namespace brix::telemetry
