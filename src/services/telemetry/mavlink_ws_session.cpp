#include "services/telemetry/mavlink_ws_session.hpp"

#include <span>

#include "logger/process_log.hpp"
#include "services/telemetry/mavlink/split_frames.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/utf8.hpp"

namespace brix::telemetry {
namespace {

using namespace std::chrono_literals;

// As many frames as the broadcast keeps: a client that falls further behind loses the oldest.
constexpr std::size_t kOutboxFrames = kFrameBroadcastCapacity;
// A ground station that has not read up to a ping for this long is of no use as a live view (or
// has gone out of range): it is closed, and reconnects when it can keep up.
constexpr auto kPingAnswerWithin = 30s;
constexpr std::size_t kReassemblyReserve = 512;
constexpr std::size_t kLoggedTextChars = 200;
// Socket.IO-style clients probe with this text; it is no mistake worth a log line.
constexpr std::string_view kProbeText = "2probe";

const auto& relay_log() {
    static const auto log = log::target("brix_server::api::telemetry");
    return log;
}

void decrement_to_zero(std::atomic<std::uint64_t>& counter) {
    auto value = counter.load();
    while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
    }
}

}  // namespace

MavlinkWsSession::MavlinkWsSession(TelemetryService& service, FrameBroadcast::Receiver frames,
                                   auth::SessionSockets& sockets, auth::SocketHolder holder)
    : service_(service), frames_(std::move(frames)), sockets_(sockets), holder_(std::move(holder)) {
    reassembly_.reserve(kReassemblyReserve);
}

stream::QueueLimits MavlinkWsSession::outbox_limits() const {
    return {.capacity = kOutboxFrames, .overflow = stream::Overflow::kDropOldest};
}

std::optional<http::Keepalive> MavlinkWsSession::keepalive() const {
    return http::Keepalive{.interval = 3s, .payload = "zub", .answer_within = kPingAnswerWithin};
}

void MavlinkWsSession::on_open(std::shared_ptr<http::WebSocketChannel> channel) {
    channel_ = std::move(channel);
    lease_ = sockets_.open(holder_, channel_);
    service_.cells().ws_relay.clients.fetch_add(1);
    // Runs on the link thread: it must only hand the work over. The channel does not keep the
    // connection alive, and the session is held weakly, so a notice after the end does nothing.
    frames_->on_ready([channel = channel_, session = weak_from_this()] {
        channel->post([session] {
            if (auto self = session.lock()) self->drain();
        });
    });
}

void MavlinkWsSession::drain() {
    if (!channel_ || !frames_) return;
    std::vector<SharedFrame> batch;
    auto& relay = service_.cells().ws_relay;
    if (const auto missed = frames_->receive(batch)) relay.drops.fetch_add(missed);
    channel_->send_binaries(std::move(batch));
    count_queue_drops();
}

// Frames the connection's own queue dropped for a peer that reads too slowly; the first loss is
// logged, once for the client.
void MavlinkWsSession::count_queue_drops() {
    const auto queue_drops = channel_->dropped();
    if (queue_drops <= queue_drops_counted_) return;
    if (queue_drops_counted_ == 0) relay_log()->warn("mavlink.ws client reads too slowly: dropping its oldest frames");
    service_.cells().ws_relay.drops.fetch_add(queue_drops - queue_drops_counted_);
    queue_drops_counted_ = queue_drops;
}

void MavlinkWsSession::on_message(std::string message, http::MessageKind kind) {
    if (kind == http::MessageKind::kBinary) return relay_to_flight_controller(message);
    if (message == kProbeText) return;
    relay_log()->debug("mavlink.ws ignored text frame: {}",
                       text::first_characters(text::sanitize_for_log(message), kLoggedTextChars));
}

void MavlinkWsSession::relay_to_flight_controller(const std::string& bytes) {
    // Its user's sessions have ended: the close is on its way, and nothing more goes through.
    if (!lease_ || !lease_->lasts(service_.clock().system_now())) return;
    const auto frames = mavlink::split_frames(
        reassembly_, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    auto& relay = service_.cells().ws_relay;
    for (const auto& frame : frames) {
        if (auto queued = service_.send_raw_frame(frame); !queued) {
            relay_log()->debug("mavlink.ws inbound frame rejected: {}", queued.error());
            return;
        }
        relay.packets_rx.fetch_add(1);
        relay.last_rx_unix_s.store(unix_seconds(service_.clock().system_now()));
    }
}

void MavlinkWsSession::on_binary_sent() {
    auto& relay = service_.cells().ws_relay;
    relay.packets_tx.fetch_add(1);
    relay.last_tx_unix_s.store(unix_seconds(service_.clock().system_now()));
}

void MavlinkWsSession::on_read_error(const std::string& error) {
    relay_log()->debug("mavlink.ws read error: {}", error);
}

void MavlinkWsSession::on_too_slow() {
    relay_log()->warn("mavlink.ws client closed: no answer to a ping for {} s", kPingAnswerWithin.count());
}

void MavlinkWsSession::on_close() {
    if (channel_) count_queue_drops();
    decrement_to_zero(service_.cells().ws_relay.clients);
    frames_.reset();
    lease_.reset();
    channel_.reset();
}

}  // namespace brix::telemetry
