#include "services/telemetry/link/link_thread.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "error/errno_text.hpp"
#include "platform/event_poll.hpp"
#include "services/telemetry/link/message_handler.hpp"
#include "services/telemetry/link/transport_errors.hpp"
#include "services/telemetry/mavlink/encode_frame.hpp"
#include "services/telemetry/mavlink/frame_parser.hpp"
#include "services/telemetry/mavlink/messages.hpp"
#include "services/telemetry/mavlink/split_frames.hpp"
#include "services/telemetry/telemetry_log.hpp"

namespace brix::telemetry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint16_t kRequestAutopilotCapabilities = 520;
constexpr std::size_t kSplitBufferReserve = 1024;
constexpr std::chrono::seconds kWarningsSuppressedFor{60};
constexpr milliseconds kReadErrorPause{100};

// The warnings of one retry sequence: the first failure warns, the next minute's failures go
// to the debug level, and the first failure after that warns with how many were held back.
class RetryWarnings {
public:
    explicit RetryWarnings(std::string_view what) : what_(what) {}

    void failed(const std::string& error, Clock::Steady now) {
        if (last_warning_ && now - *last_warning_ < kWarningsSuppressedFor) {
            if (suppressed_ < std::numeric_limits<std::uint32_t>::max()) ++suppressed_;
            telemetry_log()->debug("{}: {} (retry suppressed)", what_, error);
            return;
        }
        if (suppressed_ != 0) {
            telemetry_log()->warn("{}: {} (retrying every 5 s; {} retries suppressed)", what_, error, suppressed_);
        } else {
            telemetry_log()->warn("{}: {} (retrying every 5 s)", what_, error);
        }
        last_warning_ = now;
        suppressed_ = 0;
    }

private:
    std::string_view what_;
    std::optional<Clock::Steady> last_warning_;
    std::uint32_t suppressed_ = 0;
};

class LinkLoop {
public:
    LinkLoop(const MavlinkTransport& transport, const SerialSystem& serial, TelemetryCells& cells, const Clock& clock,
             std::stop_token stop, const EndpointSinkBoard& board)
        : transport_(transport),
          ports_(serial, clock),
          cells_(cells),
          clock_(clock),
          stop_(std::move(stop)),
          board_(board) {
        split_buffer_.reserve(kSplitBufferReserve);
        events_.watch(cells_.tx_queue.wake().fd(), kWakeTag);
    }

    void run() {
        if (!open_first()) return;
        while (running()) turn();
        telemetry_log()->info("Telemetry thread stopped");
    }

private:
    bool running() const { return cells_.running.load() && !stop_.stop_requested(); }
    // False when the service stopped during the pause.
    bool pause(std::chrono::nanoseconds duration) { return clock_.wait_for(duration, stop_) && running(); }

    // The link, watched beside the wake event and the return sockets.
    std::expected<MavlinkLink, LinkError> open() {
        auto link = open_transport(transport_, ports_);
        if (link && !events_.watch(link->fd(), kLinkTag)) {
            const int code = errno;
            return std::unexpected(LinkError{code, fmt::format("watch link: {}", errno_text(code))});
        }
        return link;
    }

    void close_link() {
        if (!link_) return;
        events_.unwatch(link_->fd());
        link_.reset();
    }

    // The link just came up: it is open and its buffer holds nothing of an older link.
    void linked(MavlinkLink link) {
        link_.emplace(std::move(link));
        filled_ = 0;
        consumed_ = 0;
        read_errors_ = 0;
        clear_transport_error(cells_.transport);
    }

    bool open_first() {
        RetryWarnings warnings("Failed to open MAVLink transport");
        bool failed = false;
        while (running()) {
            auto link = open();
            if (link) {
                if (failed) telemetry_log()->info("MAVLink transport opened after retry");
                linked(std::move(*link));
                link_up_at_ = last_chunk_at_ = clock_.steady_now();
                return true;
            }
            record_transport_error(cells_.transport, clock_, link.error().text);
            warnings.failed(link.error().text, clock_.steady_now());
            failed = true;
            if (!pause(kRetryPause)) return false;
        }
        return false;
    }

    // Takes up the set of sinks the service last published, and the return sockets to watch.
    // The old set's sockets are let go of while the old set still holds them open.
    void follow_board() {
        if (board_.generation() == sinks_generation_) return;
        for (const auto* sink : returning_) events_.unwatch(sink->return_socket());
        returning_.clear();
        std::tie(sinks_, sinks_generation_) = board_.current();
        for (const auto& sink : *sinks_) {
            if (sink->return_socket() >= 0 && events_.watch(sink->return_socket(), kFirstReturnTag + returning_.size()))
                returning_.push_back(sink.get());
        }
    }

    void turn() {
        follow_board();
        const auto now = clock_.steady_now();
        cells_.rx_bytes.tick(now);
        if (!link_) {
            reopen_after_errors();
            return;
        }
        if (link_->watched_for_silence() && now - link_up_at_ >= kSilenceLimit &&
            now - last_chunk_at_ >= kSilenceLimit) {
            if (!reopen_after_silence(now)) return;
        }
        request_version(now);
        transmit();
        auto chunk = next_chunk();
        if (!chunk.empty()) take_chunk(chunk);
    }

    // The old link is closed before the new one is opened: a serial port is held exclusively,
    // and a UDP port can be bound once, so opening first would fail on the same device or port.
    bool reopen_after_silence(Clock::Steady now) {
        const auto silent = std::chrono::duration_cast<seconds>(now - last_chunk_at_).count();
        telemetry_log()->warn("MAVLink transport silent for {}s, forcing reopen", silent);
        RetryWarnings warnings("Stale-watchdog reopen failed");
        close_link();
        while (true) {
            auto link = open();
            if (link) {
                linked(std::move(*link));
                last_chunk_at_ = clock_.steady_now();
                telemetry_log()->info("MAVLink transport reopened after staleness watchdog");
                return true;
            }
            record_transport_error(cells_.transport, clock_, link.error().text);
            warnings.failed(link.error().text, clock_.steady_now());
            if (!pause(kRetryPause)) return false;
        }
    }

    // Also the retry of a reopen that failed: the turns that find no link try again, 5 s apart.
    void reopen_after_errors() {
        close_link();
        auto link = open();
        if (link) {
            linked(std::move(*link));
            cells_.transport_reopen_count.fetch_add(1);
            telemetry_log()->info("MAVLink transport reopened successfully");
            return;
        }
        record_transport_error(cells_.transport, clock_, link.error().text);
        telemetry_log()->error("Failed to reopen MAVLink transport: {}", link.error().text);
        read_errors_ = 0;
        pause(kRetryPause);
    }

    // Until the flight controller has told its version: once it is heard, then every 5 s.
    void request_version(Clock::Steady now) {
        const auto target = cells_.fc_link.with([&](FcLinkState& fc) -> std::optional<std::uint8_t> {
            if (!fc.seen_heartbeat || fc.version_received_at) return std::nullopt;
            if (fc.version_requested_at && now - *fc.version_requested_at < kVersionRequestInterval)
                return std::nullopt;
            fc.version_requested_at = now;
            return fc.observed_sys_id != 0 ? fc.observed_sys_id : std::uint8_t{1};
        });
        if (!target) return;
        mavlink::CommandLong request;
        request.params[0] = 1.0F;
        request.command = kRequestAutopilotCapabilities;
        request.target_system = *target;
        if (auto frame = mavlink::encode_frame(mavlink::CommandLong::kId, request.payload())) {
            cells_.tx_queue.push(std::move(*frame));
        }
    }

    void transmit() {
        while (auto frame = cells_.tx_queue.pop()) {
            if (auto written = link_->write(*frame); !written) {
                cells_.tx_queue.record_error();
                telemetry_log()->warn("MAVLink TX write failed: {}", written.error());
                return;
            }
            cells_.tx_queue.record_sent();
        }
    }

    // Waits up to the read timeout for the link, the wake event, news of serial ports or an
    // endpoint's datagram, and queues what the endpoints sent back; true when the link is readable.
    bool wait_for_link() {
        // The monitor comes with the first search for a missing USB adapter.
        if (const int monitor = ports_.monitor_fd(); monitor >= 0 && monitor != watched_monitor_) {
            if (events_.watch(monitor, kMonitorTag)) watched_monitor_ = monitor;
        }
        bool link_readable = false;
        for (const auto& event : events_.wait(kReadTimeout)) {
            const auto tag = event.data.u64;
            if (tag == kLinkTag) {
                link_readable = true;
            } else if (tag == kWakeTag) {
                cells_.tx_queue.wake().drain();
            } else if (tag == kMonitorTag) {
                ports_.take_changes();
            } else if (tag - kFirstReturnTag < returning_.size()) {
                returning_[tag - kFirstReturnTag]->take_returns();
            }
        }
        return link_readable;
    }

    // The next at most 2048 bytes of the last read, reading once when it is used up; empty when
    // this turn has nothing to hand on.
    std::span<const std::uint8_t> next_chunk() {
        if (consumed_ == filled_) {
            filled_ = consumed_ = 0;
            if (!link_->has_pending() && !wait_for_link()) return {};
            const auto read = link_->read(buffer_);
            switch (read.kind) {
                case LinkRead::Kind::kData:
                    filled_ = read.size;
                    break;
                case LinkRead::Kind::kNothing:
                    return {};
                case LinkRead::Kind::kForeign:
                    if (!latched(read)) {
                        refuse_datagram(read.text);
                        return {};
                    }
                    filled_ = read.size;
                    break;
                case LinkRead::Kind::kError:
                    read_failed(read.text);
                    return {};
            }
        }
        const auto size = std::min(kChunkSize, filled_ - consumed_);
        const std::span<const std::uint8_t> chunk(buffer_.data() + consumed_, size);
        consumed_ += size;
        return chunk;
    }

    // Only a sender of a flight-controller frame is latched: the first one, or, since a flight
    // controller that restarts may come back from another UDP port, one that comes after the
    // latched one has been silent for the stale time.
    bool latched(const LinkRead& read) {
        const bool first = link_->awaits_peer();
        const auto silent = clock_.steady_now() - last_chunk_at_;
        if (!first && silent < kPeerStaleAfter) return false;
        if (!holds_flight_controller_frame({buffer_.data(), read.size})) return false;
        const auto given_up = link_->latch_foreign_sender();
        if (!given_up) return false;
        if (first) {
            telemetry_log()->debug("MAVLink UDP: latched peer {}", read.text);
        } else {
            telemetry_log()->warn("MAVLink UDP: flight controller at {} silent for {}s; latched its frames from {}",
                                  *given_up, std::chrono::duration_cast<seconds>(silent).count(), read.text);
        }
        return true;
    }

    bool holds_flight_controller_frame(std::span<const std::uint8_t> datagram) const {
        mavlink::FrameParser parser;
        parser.push(datagram);
        while (auto frame = parser.next_frame())
            if (from_flight_controller(cells_, *frame)) return true;
        return false;
    }

    void refuse_datagram(const std::string& sender) {
        const auto refused = cells_.transport.with([](TransportStatus& status) { return ++status.foreign_datagrams; });
        if (refused == 1 || refused % 1000 == 0) {
            telemetry_log()->warn("MAVLink UDP: ignored a datagram from {}, not the flight controller ({} so far)",
                                  sender, refused);
        }
    }

    void read_failed(const std::string& error) {
        ++read_errors_;
        telemetry_log()->warn("MAVLink transport read error ({}x): {}", read_errors_, error);
        if (read_errors_ > kReadErrorsBeforeReopen) {
            telemetry_log()->warn("Too many transport errors, attempting to reopen");
            reopen_after_errors();
        }
        pause(kReadErrorPause);
    }

    void take_chunk(std::span<const std::uint8_t> chunk) {
        // Again here: a set published while this turn waited has the chunk read after it.
        follow_board();
        read_errors_ = 0;
        last_chunk_at_ = clock_.steady_now();
        for (const auto& sink : *sinks_) sink->send(chunk);
        // The read is used up: what the sinks gathered from it goes out before anything waits.
        if (consumed_ == filled_ && !link_->has_pending()) {
            for (const auto& sink : *sinks_) sink->flush();
        }
        if (cells_.ws_broadcast.receiver_count() > 0) {
            // One publication per chunk, so a relay session wakes once for all its frames.
            for (auto& frame : mavlink::split_frames(split_buffer_, chunk))
                publishing_.push_back(std::make_shared<const Frame>(std::move(frame)));
            cells_.ws_broadcast.publish_all(publishing_);
            publishing_.clear();
        } else {
            split_buffer_.clear();
        }
        cells_.rx_bytes.add(chunk.size());
        parser_.push(chunk);
        while (auto frame = parser_.next_frame()) handle_frame(cells_, clock_, *frame);
        cells_.frames_crc_failed.fetch_add(parser_.take_crc_failures());
    }

    const MavlinkTransport& transport_;
    SerialPortSearch ports_;
    TelemetryCells& cells_;
    const Clock& clock_;
    std::stop_token stop_;
    const EndpointSinkBoard& board_;
    EndpointSinkBoard::Set sinks_ = std::make_shared<const EndpointSinks>();
    std::uint64_t sinks_generation_ = 0;  // the board's before anything was published
    // The tags of what the link thread waits on; a return socket's is kFirstReturnTag plus its
    // place in returning_.
    static constexpr std::uint64_t kLinkTag = 0;
    static constexpr std::uint64_t kWakeTag = 1;
    static constexpr std::uint64_t kMonitorTag = 2;
    static constexpr std::uint64_t kFirstReturnTag = 3;
    platform::EventPoll events_;
    int watched_monitor_ = -1;
    std::vector<EndpointSink*> returning_;

    std::optional<MavlinkLink> link_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kReadBufferSize);
    std::size_t filled_ = 0;
    std::size_t consumed_ = 0;
    mavlink::FrameParser parser_;
    std::vector<std::uint8_t> split_buffer_;
    std::vector<SharedFrame> publishing_;  // the frames of one chunk on their way to the relay
    unsigned read_errors_ = 0;
    Clock::Steady link_up_at_{};
    Clock::Steady last_chunk_at_{};
};

}  // namespace

void run_link_thread(const MavlinkTransport& transport, const SerialSystem& serial, TelemetryCells& cells,
                     const Clock& clock, std::stop_token stop, const EndpointSinkBoard& sinks) {
    LinkLoop(transport, serial, cells, clock, std::move(stop), sinks).run();
}

}  // namespace brix::telemetry
