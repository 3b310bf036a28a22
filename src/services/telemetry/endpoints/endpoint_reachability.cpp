/*
 * Resolves the host and port to one address, applies the caller's address check to it, then opens
 * a TCP connection or sends a UDP byte to that same address. The name is looked up once and the
 * result passed along, so the address judged is the address contacted. A step that fails returns
 * its text at once and the later steps do not run.
 */
#include "services/telemetry/endpoints/endpoint_reachability.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "error/errno_text.hpp"
#include "platform/name_lookup.hpp"
#include "platform/tcp_connect.hpp"
#include "platform/unique_fd.hpp"
#include "services/telemetry/endpoints/endpoint_address.hpp"
#include "services/telemetry/link/host_port.hpp"
#include "services/telemetry/link/socket_address.hpp"
#include "text/strings.hpp"

namespace brix::telemetry {
namespace {

constexpr std::chrono::milliseconds kTcpLimit{2000};
constexpr timeval kUdpSendLimit{.tv_sec = 1, .tv_usec = 0};

// The first address the text names: a socket-address literal as it is, anything else split at
// its last ':' and looked up (so an IPv6 address may come without brackets).
std::expected<sockaddr_storage, std::string> resolve_first(const std::string& text) {
    // A literal skips the lookup. A name such as gcs.local:5760 falls through and is split into
    // gcs.local and 5760.
    if (auto literal = parse_socket_address(text)) return *literal;
    const auto parts = split_host_port(text);
    if (!parts) return std::unexpected(fmt::format("DNS resolve {} failed: invalid socket address", text));
    // SOCK_STREAM serves the UDP test too, since just the address and port are kept from the
    // answer.
    const auto found = platform::first_address(std::string(parts->host), std::string(parts->port), SOCK_STREAM);
    if (!found) return std::unexpected(fmt::format("DNS resolve {} failed: {}", text, found.error()));
    // A lookup can succeed and still hold no address, so both layers are tested before the double
    // dereference.
    if (!*found) return std::unexpected(fmt::format("DNS {} resolved to no addresses", text));
    return **found;
}

// Gives the message when the address must not be contacted; nothing means go ahead. Under
// kMulticastOrReserved an address the rules refuse for another reason still passes.
std::optional<std::string> refusal(const sockaddr_storage& address, AddressCheck check) {
    if (check == AddressCheck::kNone) return std::nullopt;
    auto refused = refused_address(address);
    if (!refused || (check == AddressCheck::kMulticastOrReserved && !refused->multicast_or_reserved))
        return std::nullopt;
    return std::move(refused->message);
}

// The connection itself is the test: on success its descriptor is closed when connected goes out
// of scope.
std::expected<std::string, std::string> test_tcp(const sockaddr_storage& address, const std::string& shown) {
    auto connected =
        platform::connect_within(reinterpret_cast<const sockaddr*>(&address), address_length(address), kTcpLimit);
    if (!connected) {
        return std::unexpected(
            fmt::format("TCP connect to {} timed out / refused: {}", shown, errno_text(connected.error())));
    }
    return fmt::format("TCP reachable at {}", shown);
}

// The socket has the address's family, so an IPv6 endpoint is tested over IPv6.
std::expected<std::string, std::string> test_udp(const sockaddr_storage& address, const std::string& shown) {
    platform::UniqueFd fd(::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Zeroed storage with just the family set is the wildcard address with port 0, for IPv4 and
    // IPv6 alike, so the kernel picks the local port.
    sockaddr_storage any{};
    any.ss_family = address.ss_family;
    // bind is skipped when there is no socket, so errno still holds the reason socket() failed.
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), address_length(address)) != 0) {
        return std::unexpected(fmt::format("UDP bind failed: {}", errno_text()));
    }
    // The socket is blocking, so this limit keeps a full send buffer from holding the calling
    // thread.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &kUdpSendLimit, sizeof kUdpSendLimit) != 0) {
        return std::unexpected(fmt::format("UDP socket: {}", errno_text()));
    }
    const std::uint8_t zero = 0;
    // Success means the local stack accepted the datagram, not that it arrived.
    if (::sendto(fd.get(), &zero, 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                 address_length(address)) < 0) {
        return std::unexpected(fmt::format("UDP send to {} failed: {}", shown, errno_text()));
    }
    return fmt::format("UDP packet dispatched to {} (no ACK — probe only)", shown);
}

}  // namespace

std::expected<std::string, std::string> test_endpoint(std::string_view host, std::uint16_t port,
                                                      std::string_view protocol, AddressCheck check) {
    const auto address = resolve_first(fmt::format("{}:{}", host, port));
    if (!address) return std::unexpected(address.error());
    if (auto refused = refusal(*address, check)) return std::unexpected(std::move(*refused));
    const auto shown = socket_address_text(*address);
    // Letter case does not matter here: "UDP" and "udp" run the same test. An unknown protocol is
    // reported after the lookup and the address check have passed.
    const auto lower = text::ascii_lower(protocol);
    if (lower == "tcp") return test_tcp(*address, shown);
    if (lower == "udp") return test_udp(*address, shown);
    return std::unexpected(fmt::format("unknown protocol: {}", lower));
}

}  // namespace brix::telemetry
