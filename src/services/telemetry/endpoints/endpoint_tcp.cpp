/*
 * Carries the stream to one TCP endpoint. On the link thread send() puts chunks on the bounded
 * queue; on the writer thread a Writer connects, pops chunks and writes them out, so network
 * delays cost queued chunks rather than link time. A lost connection is retried between chunks,
 * and what is popped meanwhile is dropped. Closing the queue cuts connects and write waits short
 * and ends the loop once the queue is empty.
 */
#include "services/telemetry/endpoints/endpoint_tcp.hpp"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "error/errno_text.hpp"
#include "platform/tcp_connect.hpp"
#include "services/telemetry/endpoints/endpoint_address.hpp"
#include "services/telemetry/link/socket_address.hpp"
#include "services/telemetry/telemetry_log.hpp"

namespace brix::telemetry {
namespace {

// The longest idle wait in a pass: without traffic, the running flag and a due reconnect are still
// looked at about every 5 s.
constexpr std::chrono::milliseconds kFrameWait{5000};
constexpr std::chrono::seconds kFirstAttemptBack{10};

// kClosed means the queue was closed during a wait. It is not a network failure, so it brings no
// warning and no reset.
enum class Written { kAll, kFailed, kClosed };

class Writer {
public:
    // The shift back is skipped when the clock is within 10 s of its minimum, where the
    // subtraction would overflow. The setup is held by reference and must outlive the Writer.
    explicit Writer(const TcpWriter& setup)
        : setup_(setup), shown_(socket_address_text(setup.address)), last_attempt_(setup.clock.steady_now()) {
        // A failed first connection is retried on the first pass.
        if (last_attempt_ > Clock::Steady::min() + kFirstAttemptBack) last_attempt_ -= kFirstAttemptBack;
    }

    void run() {
        if (auto connected = connect(kTcpFirstConnectLimit)) {
            connection_ = std::move(*connected);
            telemetry_log()->info("TCP endpoint connected: {} ({})", setup_.name, shown_);
        } else if (connected.error() != ECANCELED) {
            // ECANCELED is left out because it means the closed event cut the connect short, which
            // is a stop and not a fault of the station.
            telemetry_log()->warn("Failed to connect TCP endpoint {} ({}): {}", setup_.name, shown_,
                                  errno_text(connected.error()));
        }
        while (setup_.running.load() && pass()) {
        }
        telemetry_log()->info("TCP writer thread exiting for {} ({})", setup_.name, shown_);
    }

private:
    std::expected<platform::UniqueFd, int> connect(std::chrono::milliseconds limit) const {
        return platform::connect_within(reinterpret_cast<const sockaddr*>(&setup_.address),
                                        address_length(setup_.address), limit, &setup_.queue->closed_event());
    }

    // False when the queue is closed and empty.
    bool pass() {
        // Chunks queued before close() still come out, since Closed is reported once the queue is
        // empty; discard() is the way to drop them.
        auto taken = setup_.queue->pop(kFrameWait);
        if (std::holds_alternative<EndpointQueue::Closed>(taken)) return false;
        // Done before the write, so the chunk just popped goes out on the new connection. A
        // timed-out pop gets here too, so an idle link also reconnects.
        if (!connection_) reconnect_when_due();
        auto* frame = std::get_if<Frame>(&taken);
        if (frame == nullptr || !connection_) return true;  // a frame without a connection is dropped
        if (write(*frame) == Written::kFailed) {
            telemetry_log()->warn("TCP write failed for {} ({}), marking disconnected", setup_.name, shown_);
            // Part of the chunk may already be sent. The rest is not sent again; the next
            // connection starts with a later chunk.
            connection_.reset();
        }
        return true;
    }

    void reconnect_when_due() {
        const auto now = setup_.clock.steady_now();
        if (now - last_attempt_ < kTcpReconnectEvery) return;
        telemetry_log()->info("Attempting TCP reconnect to {} ({})", setup_.name, shown_);
        auto connected = connect(kTcpReconnectLimit);
        // Read again after the attempt, so the pause counts from the end of a slow connect and not
        // from its start.
        last_attempt_ = setup_.clock.steady_now();
        if (connected) {
            connection_ = std::move(*connected);
            telemetry_log()->info("TCP endpoint reconnected: {} ({})", setup_.name, shown_);
        } else if (connected.error() != ECANCELED) {
            telemetry_log()->warn("TCP reconnect failed for {} ({}): {}", setup_.name, shown_,
                                  errno_text(connected.error()));
        }
    }

    // All of the bytes within the write limit; a station that stops reading fails the write. Not
    // platform::write_all: the socket is non-blocking and the wait also watches the queue's closed
    // event, so closing the endpoint never waits on a station's window.
    Written write(std::span<const std::uint8_t> bytes) {
        // One deadline covers the whole chunk, so a station that keeps filling its window cannot
        // restart the limit with each partial send.
        const auto deadline = std::chrono::steady_clock::now() + kTcpWriteLimit;
        while (!bytes.empty()) {
            const auto sent = ::send(connection_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                // A partial send is normal: if 1500 of 2048 bytes go out, the loop goes on with
                // the other 548.
                bytes = bytes.subspan(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return Written::kFailed;
            if (errno == EINTR) continue;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Less than a millisecond rounds down to 0 and fails here. A negative value must not
            // reach poll, which would take it as no time limit.
            if (left.count() <= 0) return Written::kFailed;
            pollfd watched[2] = {{.fd = connection_.get(), .events = POLLOUT, .revents = 0},
                                 {.fd = setup_.queue->closed_event().fd(), .events = POLLIN, .revents = 0}};
            // The closed event wins even when the socket is writable too. A timeout, a signal or a
            // writable socket leads back to another send.
            if (::poll(watched, 2, static_cast<int>(left.count())) > 0 && watched[1].revents != 0) {
                return Written::kClosed;
            }
        }
        return Written::kAll;
    }

    const TcpWriter& setup_;
    const std::string shown_;
    Clock::Steady last_attempt_;
    platform::UniqueFd connection_;
};

}  // namespace

// A chunk counts as sent when it is queued, not when it reaches the station. If it pushes out an
// older one, packets_sent and drops both go up.
void TcpEndpointSink::send(std::span<const std::uint8_t> chunk) {
    const bool evicted = queue_->push(chunk);
    status_->packets_sent.fetch_add(1, std::memory_order_relaxed);
    // A time of 0 is not stored, so the last known send time stays.
    if (const auto now = unix_seconds(clock_.system_now()); now != 0) {
        status_->last_send_unix_s.store(now, std::memory_order_relaxed);
    }
    if (evicted) status_->drops.fetch_add(1, std::memory_order_relaxed);
}

// Blocks the calling thread until the queue is closed and empty or running is cleared; the setup
// must stay alive until then.
void run_tcp_endpoint_writer(const TcpWriter& writer) {
    Writer(writer).run();
}

}  // namespace brix::telemetry
