// The open link to the flight controller, and the opening of the link a MavlinkTransport
// describes (for the first open and every reopen). Owned and used by the link thread alone.
//
// Every descriptor is non-blocking: the link thread polls it (beside the transmit queue's wake
// event) and reads only what has arrived; writes wait at most kWriteLimit for room. A UDP link
// reads one datagram at a time while the flight controller's datagrams come one per wake-up:
// a batch receive then costs a second, failing receive each time. Every kBatchProbeEvery-th
// read takes a batch instead (up to 16 waiting datagrams, handed out one per read), and while
// batches come back with more than one, the link keeps taking batches, so a link that has
// fallen behind costs one system call per burst and catches up.
//
// UDP: the socket is bound to 0.0.0.0 on the transport's port. The flight controller's address
// is the fixed peer, or else the one the link thread latches (latch_foreign_sender): the sender
// of the first datagram that holds a flight controller's frame, so a stray datagram (a STUN
// check aimed at the port) cannot take the link. Until then every datagram, and from then on
// every datagram from another address, is foreign (LinkRead::kForeign), so a stranger who
// reaches the port can neither take the link nor inject frames. A latched peer is given up only
// when the link thread latches another (the flight controller fell silent and came back from
// another port); a fixed peer never is.
// Serial and TCP: the end of the stream (a device that hung up, a closed connection) is a read
// error, so a lost flight controller is reopened after the read errors in a row that any other
// failing port takes. TCP connections are made within kConnectLimit.
#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"
#include "services/telemetry/link/mavlink_transport.hpp"
#include "services/telemetry/link/serial_port.hpp"
#include "services/telemetry/link/serial_port_search.hpp"

namespace brix::telemetry {

inline constexpr std::chrono::seconds kConnectLimit{3};
inline constexpr std::chrono::seconds kWriteLimit{1};

struct LinkRead {
    enum class Kind {
        kData,     // `size` bytes are at the front of the buffer
        kNothing,  // nothing has arrived after all (or an empty datagram)
        kError,    // `text` says why
        kForeign,  // a UDP datagram of `size` bytes from an address that is not the flight
                   // controller's (`text`)
    };
    Kind kind = Kind::kNothing;
    std::size_t size = 0;
    std::string text{};
};

class MavlinkLink {
public:
    enum class Kind { kSerial, kUdp, kTcp };

    MavlinkLink(Kind kind, platform::UniqueFd fd, std::optional<sockaddr_storage> fixed_peer = std::nullopt)
        : kind_(kind),
          fd_(std::move(fd)),
          fixed_peer_(fixed_peer),
          batch_(kind == Kind::kUdp ? std::make_unique<DatagramBatch>() : nullptr) {}

    Kind kind() const { return kind_; }
    int fd() const { return fd_.get(); }
    // A byte stream whose silence means it died (serial, TCP); UDP may be quiet for good reason.
    bool watched_for_silence() const { return kind_ != Kind::kUdp; }

    // One read (one datagram on UDP, cut at the buffer's size); never waits.
    LinkRead read(std::span<std::uint8_t> buffer);
    // UDP: datagrams already taken from the socket, for the reads that follow without a poll.
    bool has_pending() const { return batch_ && batch_->next < batch_->count; }
    // The whole frame, or an error text; a UDP frame goes to the fixed or latched peer.
    std::expected<void, std::string> write(std::span<const std::uint8_t> frame);
    // UDP without a fixed peer, before any sender was latched.
    bool awaits_peer() const { return kind_ == Kind::kUdp && !fixed_peer_ && !latched_peer_; }
    // Latches the sender of the last foreign datagram as the flight controller, in place of the
    // one latched before: the address given up (empty when there was none), or nothing with a
    // fixed peer or when no foreign datagram was read.
    std::optional<std::string> latch_foreign_sender();

private:
    // A burst of datagrams taken from the socket in one recvmmsg call and handed out one per read.
    struct DatagramBatch {
        static constexpr std::size_t kDatagrams = 16;
        static constexpr std::size_t kDatagramBytes = 8192;
        std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kDatagrams * kDatagramBytes);
        std::array<sockaddr_storage, kDatagrams> senders{};
        std::array<std::size_t, kDatagrams> sizes{};
        std::size_t count = 0;
        std::size_t next = 0;
    };

    static constexpr unsigned kBatchProbeEvery = 8;

    LinkRead read_datagram(std::span<std::uint8_t> buffer);
    LinkRead read_one_datagram(std::span<std::uint8_t> buffer);
    // Refills the batch from the socket; an error text when the receive failed.
    std::optional<std::string> receive_batch();
    // A datagram of `size` bytes from the sender: data from the flight controller, else foreign.
    LinkRead from_sender(const sockaddr_storage& sender, std::size_t size);

    Kind kind_;
    platform::UniqueFd fd_;
    std::optional<sockaddr_storage> fixed_peer_;
    std::optional<sockaddr_storage> latched_peer_;
    std::optional<sockaddr_storage> last_foreign_;
    std::unique_ptr<DatagramBatch> batch_;  // UDP only
    bool batching_ = false;                 // the last batch held more than one datagram
    unsigned single_reads_ = 0;             // since the last batch
};

// Opens the transport. A serial USB adapter (/dev/ttyACM*, /dev/ttyUSB*) that is missing is
// looked for under its stable names and other USB nodes, best first; the configuration is not
// changed.
std::expected<MavlinkLink, LinkError> open_transport(const MavlinkTransport& transport, SerialPortSearch& serial);

}  // namespace brix::telemetry
