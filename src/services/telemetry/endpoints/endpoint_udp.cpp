/*
 * Gathers outgoing chunks in fixed slots, sends them to one station as a batch, and moves what
 * comes back on the same socket into the transmit queue. send() fills a slot; the data leaves at
 * flush(), which the caller has to call after its last send(). Both directions ask the shared
 * destination for its address anew on each call, so a change there takes hold at the next one. The
 * slots have no lock, so send() and flush() belong to one thread, while the closed flag is atomic
 * and may be set from another.
 */
#include "services/telemetry/endpoints/endpoint_udp.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "error/errno_text.hpp"
#include "services/telemetry/endpoints/endpoint_address.hpp"
#include "services/telemetry/link/socket_address.hpp"
#include "services/telemetry/mavlink/mavlink_frame.hpp"
#include "services/telemetry/telemetry_log.hpp"

namespace brix::telemetry {
namespace {

// Room for a burst of 16 chunks to four stations while the kernel frees what it sent.
constexpr int kSendBuffer = 1 << 20;
// Rounds of returns taken per readable poll, so one chatty station cannot hold the link thread.
constexpr int kReturnRounds = 4;

// A clock reading of 0 leaves the earlier time in the cell.
void count_time(std::atomic<std::uint64_t>& cell, const Clock& clock) {
    if (const auto now = unix_seconds(clock.system_now()); now != 0) cell.store(now, std::memory_order_relaxed);
}

}  // namespace

std::expected<platform::UniqueFd, int> open_endpoint_socket(int family) {
    platform::UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno);
    // Has to come before bind: Linux refuses to change IPV6_V6ONLY on a bound socket.
    if (family == AF_INET6) {
        const int off = 0;
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    // The kernel caps the size at its own limit; a smaller buffer still works.
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    // All zero but the family, which means the wildcard address and port 0, so the kernel picks a
    // free port.
    sockaddr_storage any{};
    any.ss_family = static_cast<sa_family_t>(family);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), address_length(any)) != 0) {
        return std::unexpected(errno);
    }
    return fd;
}

// The transmit queue and the clock are held by reference and must outlive the sink.
UdpEndpointSink::UdpEndpointSink(std::string name, platform::UniqueFd socket,
                                 std::shared_ptr<UdpDestination> destination, std::shared_ptr<EndpointStatus> status,
                                 MavlinkTxQueue& tx_queue, const Clock& clock)
    : name_(std::move(name)),
      socket_(std::move(socket)),
      destination_(std::move(destination)),
      status_(std::move(status)),
      tx_queue_(tx_queue),
      clock_(clock) {}

void UdpEndpointSink::send(std::span<const std::uint8_t> chunk) {
    if (closed_.load()) return;
    // Keeps the slot index below kGathered: with 16 chunks waiting, the 17th sends those first and
    // then takes slot 0.
    if (gathered_count_ == kGathered) flush();
    // A chunk longer than a slot is cut to the slot's size, so the copy cannot run into the next
    // one.
    const auto size = std::min(chunk.size(), kChunkSize);
    std::memcpy(gathered_.data() + gathered_count_ * kChunkSize, chunk.data(), size);
    gathered_sizes_[gathered_count_++] = size;
}

void UdpEndpointSink::flush() {
    const auto count = gathered_count_;
    // Reset before the checks, so chunks gathered before a close are discarded and not kept for
    // later.
    gathered_count_ = 0;
    if (count == 0 || closed_.load()) return;
    std::uint64_t sent = 0;
    std::uint64_t dropped = 0;
    std::uint64_t failed = 0;
    if (auto to = destination_->current(); to && count == 1) {
        // The common case of a flight controller that sends a frame or a few per datagram:
        // sendto costs less than a batch of one.
        ssize_t done = 0;
        do {
            done = ::sendto(socket_.get(), gathered_.data(), gathered_sizes_[0], MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&*to), address_length(*to));
        } while (done < 0 && errno == EINTR);
        if (done >= 0) {
            sent = 1;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A full send buffer counts as a drop, not an error, and is not reported to the
            // destination.
            dropped = 1;
        } else {
            failed = 1;
        }
    } else if (to) {
        std::array<iovec, kGathered> pieces{};
        std::array<mmsghdr, kGathered> messages{};
        // The messages point into gathered_, pieces and the one address, so these must stay in
        // place until the last sendmmsg below.
        for (std::size_t i = 0; i < count; ++i) {
            pieces[i] = {.iov_base = gathered_.data() + i * kChunkSize, .iov_len = gathered_sizes_[i]};
            messages[i].msg_hdr.msg_name = &*to;
            messages[i].msg_hdr.msg_namelen = address_length(*to);
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // sendmmsg stops at the first datagram it cannot send: count it and go on past it.
        for (std::size_t next = 0; next < count;) {
            const int done = ::sendmmsg(socket_.get(), messages.data() + next, static_cast<unsigned>(count - next),
                                        MSG_DONTWAIT | MSG_NOSIGNAL);
            // With 5 chunks, a call that sends 2 moves next to 2; if the following call finds the
            // buffer full, the third chunk is dropped and next is 3; a last call sending 2 ends
            // with 4 sent and 1 dropped.
            if (done > 0) {
                sent += static_cast<std::uint64_t>(done);
                next += static_cast<std::size_t>(done);
                continue;
            }
            // Nothing was sent, so the same datagram is tried again.
            if (done < 0 && errno == EINTR) continue;
            if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                ++dropped;
            } else {
                ++failed;
            }
            ++next;
        }
    } else {
        failed = count;  // not resolved (yet), or resolved to a refused address
    }
    if (sent != 0) {
        status_->packets_sent.fetch_add(sent, std::memory_order_relaxed);
        count_time(status_->last_send_unix_s, clock_);
    }
    if (dropped != 0) status_->drops.fetch_add(dropped, std::memory_order_relaxed);
    if (failed != 0) {
        status_->errors.fetch_add(failed, std::memory_order_relaxed);
        count_time(status_->last_error_unix_s, clock_);
        // Told once per flush, however many datagrams failed.
        destination_->send_failed();
    }
}

void UdpEndpointSink::take_returns() {
    // Once closed, what comes back is read (so the socket stops polling readable) and dropped.
    const auto source = closed_.load() ? std::nullopt : destination_->current();
    for (int round = 0; round < kReturnRounds; ++round) {
        // A batch that is not full means the socket was emptied or the read failed. At most 4
        // rounds of 8, 32 datagrams, are taken per call; the rest stay in the socket for a later
        // one.
        if (receive_returns(source ? &*source : nullptr) < kReturnBatch) return;
    }
}

// Returns what was read, not what was accepted, so a full batch of ignored datagrams still leads
// to another round.
std::size_t UdpEndpointSink::receive_returns(const sockaddr_storage* source) {
    std::array<iovec, kReturnBatch> pieces{};
    std::array<mmsghdr, kReturnBatch> messages{};
    std::array<sockaddr_storage, kReturnBatch> senders{};
    for (std::size_t i = 0; i < kReturnBatch; ++i) {
        // A slot is far larger than the longest frame, so an oversized datagram shows a length
        // above the limit and is refused, not cut down to something that passes.
        pieces[i] = {.iov_base = returned_.data() + i * kReturnBytes, .iov_len = kReturnBytes};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = ::recvmmsg(socket_.get(), messages.data(), kReturnBatch, MSG_DONTWAIT, nullptr);
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            telemetry_log()->debug("UDP return reader '{}' error: {}", name_, errno_text());
        }
        return 0;
    }
    std::uint64_t accepted = 0;
    for (int i = 0; i < got; ++i) {
        const auto size = messages[i].msg_len;
        // The null test must stay ahead of the address comparison, which dereferences source.
        if (size == 0 || size > mavlink::kMaxFrameV2 || source == nullptr ||
            !same_socket_address(senders[i], *source)) {
            continue;
        }
        const auto* bytes = returned_.data() + static_cast<std::size_t>(i) * kReturnBytes;
        tx_queue_.push(Frame(bytes, bytes + size));
        ++accepted;
    }
    if (accepted != 0) {
        status_->packets_received.fetch_add(accepted, std::memory_order_relaxed);
        count_time(status_->last_receive_unix_s, clock_);
    }
    return static_cast<std::size_t>(got);
}

}  // namespace brix::telemetry
