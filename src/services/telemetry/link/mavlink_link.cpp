/*
 * Opens a serial port, a UDP socket or a TCP connection and moves bytes over it, handing failures
 * back as values. open_transport picks the opener by the variant's alternative, and each opener
 * moves its descriptor into a MavlinkLink. Serial and TCP reads go straight to the descriptor; UDP
 * reads pass through read_datagram, which serves the batch before the socket, and then
 * from_sender, which compares the sender with the peer. latch_foreign_sender sets that peer from
 * the address from_sender last stored, and write sends to it, so a UDP link without a fixed peer
 * has to read before it can write.
 */
#include "services/telemetry/link/mavlink_link.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "error/errno_text.hpp"
#include "platform/tcp_connect.hpp"
#include "services/telemetry/link/serial_candidates.hpp"
#include "services/telemetry/link/socket_address.hpp"
#include "services/telemetry/telemetry_log.hpp"

namespace brix::telemetry {
namespace {

// Bursts from a fast flight controller wait here while the link thread is busy.
constexpr int kUdpReceiveBuffer = 1 << 20;

// Waits for the descriptor to take more bytes; false at the deadline.
bool wait_writable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out afresh on each turn, so a poll interrupted by a signal resumes with the time
        // left rather than the full wait. Less than one millisecond truncates to 0 and counts as
        // expired.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        // Also true when poll reports an error or a hang-up; the caller's next write then returns
        // the actual errno.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// All of the bytes, in order, within kWriteLimit. Not platform::write_all: the link's descriptor
// is non-blocking (it sits in the link thread's epoll set), so a full buffer is waited on with a
// deadline, and a serial port that stops draining cannot hold the link thread.
std::expected<void, std::string> write_by_deadline(int fd, std::span<const std::uint8_t> bytes, bool socket) {
    // One deadline covers the whole frame, so a port that drains a few bytes at a time cannot
    // stretch the limit with each partial write.
    const auto deadline = std::chrono::steady_clock::now() + kWriteLimit;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed TCP connection into an EPIPE error instead of a
        // SIGPIPE, which by default ends the process. A serial descriptor is not a socket and send
        // would fail on it, hence the plain write.
        const auto written =
            socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : ::write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        } else if (written == 0) {
            return std::unexpected(std::string("failed to write whole buffer"));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_writable(fd, deadline)) return std::unexpected(std::string("write timed out"));
        } else if (errno != EINTR) {
            return std::unexpected(errno_text());
        }
    }
    return {};
}

std::expected<MavlinkLink, LinkError> open_udp(const UdpTransport& udp) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(LinkError{errno, "udp socket: " + errno_text()});
    // The kernel caps the size at its own limit; a smaller buffer still works.
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &kUdpReceiveBuffer, sizeof kUdpReceiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(udp.bind_port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved at once, because building the message may itself change errno.
        const int code = errno;
        return std::unexpected(
            LinkError{code, fmt::format("bind udp 0.0.0.0:{}: {}", udp.bind_port, errno_text(code))});
    }
    return MavlinkLink(MavlinkLink::Kind::kUdp, std::move(fd), udp.peer);
}

std::expected<platform::UniqueFd, int> connect_tcp(const addrinfo& address) {
    auto fd = platform::connect_within(address.ai_addr, address.ai_addrlen,
                                       std::chrono::duration_cast<std::chrono::milliseconds>(kConnectLimit));
    if (!fd) return fd;
    // Frames are small and each one matters at once.
    const int on = 1;
    ::setsockopt(fd->get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

std::expected<MavlinkLink, LinkError> open_tcp(const TcpTransport& tcp) {
    // The family stays unspecified, so both IPv6 and IPv4 addresses can come back.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const auto service = std::to_string(tcp.port);
    if (const int rc = ::getaddrinfo(tcp.host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        // The code is 0 because getaddrinfo returns its own error numbers, which would be misread
        // as errno values.
        return std::unexpected(LinkError{0, fmt::format("resolve {}:{}: {}", tcp.host, tcp.port, ::gai_strerror(rc))});
    }
    // Frees the whole list on every return below, including the one that hands out a connected
    // link.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    int code = ENOENT;
    // Addresses are tried in the resolver's order and the first to connect wins. Each gets its own
    // kConnectLimit: two that time out cost about 6 s before a third is tried. If all fail, the
    // error carries the code of the last one.
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        auto connected = connect_tcp(*address);
        if (connected) return MavlinkLink(MavlinkLink::Kind::kTcp, std::move(*connected));
        code = connected.error();
    }
    return std::unexpected(LinkError{code, fmt::format("connect tcp {}:{}: {}", tcp.host, tcp.port, errno_text(code))});
}

bool is_usb_adapter_path(std::string_view path) {
    return path.size() >= 11 && (path.starts_with("/dev/ttyACM") || path.starts_with("/dev/ttyUSB"));
}

// Looks at the text as well as the code, so a missing port is still recognised when the error
// carries some code other than ENOENT.
bool is_not_found(const LinkError& error) {
    return error.code == ENOENT || error.text.contains("No such file or directory") ||
           error.text.contains("No such file") || error.text.contains("The system cannot find the file specified");
}

// A USB adapter that came back under another name: its stable links first, then the other USB nodes.
std::optional<std::string> replacement_port(const SerialTransport& serial, SerialPortSearch& search,
                                            const LinkError& error) {
    std::error_code ignored;
    // A replacement is sought only for a missing USB node. If the configured path exists again by
    // now, nothing is substituted and the caller returns the first error; the error_code overload
    // keeps exists from throwing.
    if (!search.searches() || !is_not_found(error) || !is_usb_adapter_path(serial.path) ||
        std::filesystem::exists(search.paths().at(serial.path), ignored)) {
        return std::nullopt;
    }
    for (const auto& candidate : search.candidates()) {
        // The first candidate within the rank limit is taken, so preference among several adapters
        // rests on the order candidates() returns. Rank 3 and above is passed over even when
        // nothing else is found.
        if (serial_candidate_rank(candidate.path) <= 2) return candidate.path;
    }
    return std::nullopt;
}

std::expected<MavlinkLink, LinkError> open_serial_link(const SerialTransport& serial, SerialPortSearch& search) {
    auto port = open_serial(search.paths(), serial.path, serial.baud);
    if (!port) {
        // The configured path is tried first on every open, and the replacement is not remembered,
        // so a reopen goes back to the configured adapter once it is there. If the replacement
        // fails too, its error is returned rather than the first one.
        const auto replacement = replacement_port(serial, search, port.error());
        if (!replacement) return std::unexpected(port.error());
        telemetry_log()->warn("Configured MAVLink serial port {} is missing; trying {} instead", serial.path,
                              *replacement);
        port = open_serial(search.paths(), *replacement, serial.baud);
        if (!port) return std::unexpected(port.error());
    }
    return MavlinkLink(MavlinkLink::Kind::kSerial, std::move(*port));
}

}  // namespace

// The buffer must not be empty: on serial and TCP a zero-length read returns 0, which is taken
// below for the end of the stream.
LinkRead MavlinkLink::read(std::span<std::uint8_t> buffer) {
    if (kind_ == Kind::kUdp) return read_datagram(buffer);
    const auto got = kind_ == Kind::kTcp ? ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT)
                                         : ::read(fd_.get(), buffer.data(), buffer.size());
    if (got > 0) return {.kind = LinkRead::Kind::kData, .size = static_cast<std::size_t>(got)};
    // Polled readable yet nothing to read: the peer closed the connection, or the device hung
    // up (a USB adapter pulled out, the far end of a pseudo-terminal closed).
    if (got == 0) {
        return {.kind = LinkRead::Kind::kError,
                .text = kind_ == Kind::kTcp ? "connection closed by peer" : "device hung up"};
    }
    // A wake-up without data and an interrupted call are not failures, so they must not add to the
    // caller's run of read errors.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {.kind = LinkRead::Kind::kNothing};
    return {.kind = LinkRead::Kind::kError, .text = errno_text()};
}

// Call only on a UDP link, as batch_ is null otherwise, and only once the batch is drained, since
// refilling overwrites datagrams not yet handed out. No text means no failure, not that something
// arrived; the caller checks has_pending for that.
std::optional<std::string> MavlinkLink::receive_batch() {
    auto& batch = *batch_;
    std::array<iovec, DatagramBatch::kDatagrams> buffers{};
    std::array<mmsghdr, DatagramBatch::kDatagrams> messages{};
    for (std::size_t i = 0; i < DatagramBatch::kDatagrams; ++i) {
        buffers[i] = {.iov_base = batch.bytes.data() + i * DatagramBatch::kDatagramBytes,
                      .iov_len = DatagramBatch::kDatagramBytes};
        messages[i].msg_hdr.msg_name = &batch.senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        messages[i].msg_hdr.msg_iov = &buffers[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // Emptied before the receive, so a failed call leaves nothing pending and stale slots are not
    // served again.
    batch.count = batch.next = 0;
    // MSG_DONTWAIT makes this return what is queued, from 1 to 16 datagrams, without waiting for
    // the array to fill.
    const int got = ::recvmmsg(fd_.get(), messages.data(), messages.size(), MSG_DONTWAIT, nullptr);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
        return errno_text();
    }
    for (int i = 0; i < got; ++i)
        batch.sizes[i] = std::min<std::size_t>(messages[i].msg_len, DatagramBatch::kDatagramBytes);
    batch.count = static_cast<std::size_t>(got);
    return std::nullopt;
}

LinkRead MavlinkLink::read_datagram(std::span<std::uint8_t> buffer) {
    if (!has_pending()) {
        // With kBatchProbeEvery at 8, seven reads go singly and the eighth takes a batch. If that
        // brings 5 datagrams, one is returned now and four by the next reads, then another batch
        // follows. A batch of one or none switches back to single reads.
        if (!batching_ && ++single_reads_ < kBatchProbeEvery) return read_one_datagram(buffer);
        single_reads_ = 0;
        if (auto failed = receive_batch()) return {.kind = LinkRead::Kind::kError, .text = std::move(*failed)};
        batching_ = batch_->count > 1;
        if (!has_pending()) return {.kind = LinkRead::Kind::kNothing};
    }
    auto& batch = *batch_;
    // The slot is used up whatever from_sender decides, so a foreign datagram is also handed out
    // just once.
    const auto index = batch.next++;
    const auto size = std::min(batch.sizes[index], buffer.size());
    std::memcpy(buffer.data(), batch.bytes.data() + index * DatagramBatch::kDatagramBytes, size);
    return from_sender(batch.senders[index], size);
}

LinkRead MavlinkLink::read_one_datagram(std::span<std::uint8_t> buffer) {
    sockaddr_storage sender{};
    socklen_t sender_length = sizeof sender;
    const auto got = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&sender), &sender_length);
    // Zero is a valid result here: UDP allows empty datagrams, and they do not mean the end of a
    // stream.
    if (got >= 0) return from_sender(sender, static_cast<std::size_t>(got));
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {.kind = LinkRead::Kind::kNothing};
    return {.kind = LinkRead::Kind::kError, .text = errno_text()};
}

// The sender is judged when a datagram is handed out, not when it was received. If a batch holds
// five datagrams from a new address and the caller latches it after the first, the other four come
// out as data.
LinkRead MavlinkLink::from_sender(const sockaddr_storage& sender, std::size_t size) {
    const auto& peer = fixed_peer_ ? fixed_peer_ : latched_peer_;
    if (!peer || !same_socket_address(*peer, sender)) {
        // Each foreign datagram overwrites this, so a caller that accepts one must latch it before
        // reading again, or it may latch a different sender.
        last_foreign_ = sender;
        return {.kind = LinkRead::Kind::kForeign, .size = size, .text = socket_address_text(sender)};
    }
    return {.kind = size == 0 ? LinkRead::Kind::kNothing : LinkRead::Kind::kData, .size = size};
}

std::optional<std::string> MavlinkLink::latch_foreign_sender() {
    if (fixed_peer_ || !last_foreign_) return std::nullopt;
    // Taken before latched_peer_ is overwritten. The exchange then clears last_foreign_, so a
    // second call without a new foreign datagram returns nothing.
    auto given_up = latched_peer_ ? socket_address_text(*latched_peer_) : std::string();
    latched_peer_ = std::exchange(last_foreign_, std::nullopt);
    return given_up;
}

std::expected<void, std::string> MavlinkLink::write(std::span<const std::uint8_t> frame) {
    if (kind_ != Kind::kUdp) return write_by_deadline(fd_.get(), frame, kind_ == Kind::kTcp);
    const auto& peer = fixed_peer_ ? fixed_peer_ : latched_peer_;
    if (!peer) return std::unexpected(std::string("MAVLink UDP peer not yet known — waiting for first inbound packet"));
    const auto length = peer->ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // The frame goes out as one datagram and is not retried: with MSG_DONTWAIT a full send buffer
    // is an error at once, unlike the timed wait on serial and TCP.
    if (::sendto(fd_.get(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&*peer), static_cast<socklen_t>(length)) < 0) {
        return std::unexpected(errno_text());
    }
    return {};
}

std::expected<MavlinkLink, LinkError> open_transport(const MavlinkTransport& transport, SerialPortSearch& serial) {
    // One overload per alternative, so a new transport type added to the variant fails to compile
    // until it has an opener here.
    struct Open {
        SerialPortSearch& serial;
        std::expected<MavlinkLink, LinkError> operator()(const SerialTransport& port) const {
            return open_serial_link(port, serial);
        }
        std::expected<MavlinkLink, LinkError> operator()(const UdpTransport& udp) const { return open_udp(udp); }
        std::expected<MavlinkLink, LinkError> operator()(const TcpTransport& tcp) const { return open_tcp(tcp); }
    };
    return std::visit(Open{serial}, transport.link);
}

}  // namespace brix::telemetry
