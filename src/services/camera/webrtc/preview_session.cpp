/*
 * Carries one browser connection from offer to teardown. open builds DTLS, ICE and the forwarder
 * and writes the answer; start subscribes to the mirror and launches the thread, whose loop
 * iterates the GLib context. There, mirrored packets pass through the forwarder, are readdressed,
 * protected and sent over ICE, while incoming datagrams go to DTLS or RTCP handling. srtp_ stays
 * empty until the DTLS handshake completes, and media waits for it. Callbacks end the session by
 * setting finishing_, and the connection is released after the loop.
 */
#include "services/camera/webrtc/preview_session.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <cstring>

#include <fmt/format.h>

#include "crypto/random.hpp"
#include "platform/wake_event.hpp"
#include "services/camera/webrtc/big_endian.hpp"
#include "services/camera/webrtc/dtls_transport.hpp"
#include "services/camera/webrtc/ice_agent.hpp"
#include "services/camera/webrtc/preview_forwarder.hpp"
#include "services/camera/webrtc/preview_log.hpp"
#include "services/camera/webrtc/rtcp.hpp"
#include "services/camera/webrtc/srtp_session.hpp"

namespace brix::camera::webrtc {
namespace {

// The time limits are checked at this step, so a session can outlast one by about a tick.
constexpr std::chrono::milliseconds kTick{250};
constexpr std::chrono::seconds kReportEvery{1};
constexpr std::uint32_t kRtpClockRate = 90000;
// Seconds from 1900 (NTP) to 1970 (Unix).
constexpr std::uint64_t kNtpUnixOffset = 2208988800ULL;

template <class T>
T random_value() {
    const auto bytes = crypto::random_bytes(sizeof(T));
    T value{};
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

std::uint64_t ntp_now(Clock::System now) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    const auto seconds = static_cast<std::uint64_t>(since / 1'000'000'000) + kNtpUnixOffset;
    // The remainder is below 2^30, so the shift fits in 64 bits. Half a second, 500,000,000 ns,
    // becomes 2^31, half of the 32-bit fraction.
    const auto fraction = (static_cast<std::uint64_t>(since % 1'000'000'000) << 32) / 1'000'000'000;
    return (seconds << 32) | fraction;
}

// DTLS records start with a content type of 20 to 63, RTP and RTCP with version 2 (RFC 7983).
bool is_dtls(std::uint8_t first) {
    return first >= 20 && first <= 63;
}
bool is_rtp_or_rtcp(std::uint8_t first) {
    return first >= 128 && first <= 191;
}

// A one-shot GLib callback owning its task.
gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}
// GLib calls this when the source is destroyed, whether or not the task ran, so a task still
// pending when the context goes is freed too.
void delete_task(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

struct PreviewSession::Glib {
    GMainContext* context = g_main_context_new();
    // Shared because the mirror's ready callback holds its own reference and may signal
    // independently of this struct's lifetime.
    std::shared_ptr<platform::WakeEvent> wake = std::make_shared<platform::WakeEvent>();
    ~Glib() { g_main_context_unref(context); }

    // Attaches the callback as a source of the context; the context owns it from then on.
    static void attach(GSource* source, GMainContext* context, GSourceFunc callback, gpointer data,
                       GDestroyNotify destroy = nullptr) {
        g_source_set_callback(source, callback, data, destroy);
        g_source_attach(source, context);
        g_source_unref(source);
    }
};

PreviewSession::PreviewSession(const Clock& clock, RtpMirror& mirror, std::string codec)
    : clock_(clock),
      mirror_(mirror),
      counters_(mirror.counters()),
      codec_(std::move(codec)),
      glib_(std::make_unique<Glib>()) {}

// The thread is stopped before the release, so that two threads do not touch the connection at
// once. A session that was never started has its connection released here; after a run the
// pointers are already empty.
PreviewSession::~PreviewSession() {
    request_stop();
    thread_.stop();
    finishing_ = true;
    release_connection();
}

std::expected<std::shared_ptr<PreviewSession>, std::string> PreviewSession::open(const Clock& clock, RtpMirror& mirror,
                                                                                 const RemoteOffer& offer,
                                                                                 const DeviceEndpoints& device,
                                                                                 std::string codec, std::string fmtp) {
    std::shared_ptr<PreviewSession> session(new PreviewSession(clock, mirror, codec));
    auto* self = session.get();
    auto dtls = DtlsTransport::create();
    if (!dtls) return std::unexpected("create WebRTC peer connection: " + dtls.error());
    self->dtls_ = std::move(*dtls);
    // The callbacks hold a plain pointer: the session owns the agent, and a shared_ptr captured
    // here would form a cycle that keeps both alive.
    auto ice = IceAgent::create(self->glib_->context,
                                {.on_datagram = [self](std::span<const std::uint8_t> d) { self->on_datagram(d); },
                                 .on_state = [self](IceAgent::State s) { self->on_ice_state(static_cast<int>(s)); }});
    if (!ice) return std::unexpected("create WebRTC peer connection: " + ice.error());
    self->ice_ = std::move(*ice);
    self->forwarder_ = std::make_unique<PreviewForwarder>(self->codec_, self->counters_);
    self->payload_type_ = offer.payload_type;
    self->ssrc_ = random_value<std::uint32_t>();

    if (auto set = self->ice_->set_remote(offer.ice_ufrag, offer.ice_pwd, offer.candidates, device); !set) {
        return std::unexpected("set remote WebRTC offer: " + set.error());
    }
    // The DTLS send callback borrows this pointer, so ice_ must outlive dtls_; release_connection
    // resets them in that order.
    IceAgent* agent = self->ice_.get();
    auto started = self->dtls_->start(offer.remote_is_dtls_client == false, offer.fingerprint_algorithm,
                                      offer.fingerprint, [agent](std::span<const std::uint8_t> d) { agent->send(d); });
    if (!started) return std::unexpected("set remote WebRTC offer: " + started.error());
    if (auto gathering = self->ice_->gather(); !gathering) {
        return std::unexpected("set local WebRTC answer: " + gathering.error());
    }

    // The answer carries what was gathered within the limit; there is no trickle.
    bool waited_enough = false;
    // The calling thread iterates the context here, before the session's own thread exists. The
    // timeout also wakes the blocking iteration, so the wait ends even if gathering reports
    // nothing.
    GSource* limit = g_timeout_source_new(static_cast<guint>(std::chrono::milliseconds(kGatherLimit).count()));
    // Attaching gives away the creation reference and a fired source is dropped by the context, so
    // this extra one keeps `limit` valid for the destroy below.
    g_source_ref(limit);
    Glib::attach(
        limit, self->glib_->context,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &waited_enough);
    while (!self->ice_->gathering_done() && !waited_enough) g_main_context_iteration(self->glib_->context, TRUE);
    // If gathering finished first the timer is still armed, and it would later write to
    // `waited_enough` after this stack frame is gone.
    g_source_destroy(limit);
    g_source_unref(limit);

    // The shift clears the top bit of the session id, which keeps it within a signed 64-bit
    // integer.
    self->answer_ = write_answer(offer, LocalAnswer{.session_id = random_value<std::uint64_t>() >> 1,
                                                    .ice_ufrag = self->ice_->ufrag(),
                                                    .ice_pwd = self->ice_->pwd(),
                                                    .fingerprint_sha256 = self->dtls_->fingerprint(),
                                                    .candidates = self->ice_->local_candidates(),
                                                    .codec = self->codec_,
                                                    .fmtp = std::move(fmtp),
                                                    .ssrc = self->ssrc_});
    return session;
}

std::expected<void, std::string> PreviewSession::start() {
    started_at_ = clock_.steady_now();
    idle_deadline_ = started_at_ + kIdleLimit;
    last_report_at_ = started_at_;
    receiver_.emplace(mirror_.subscribe());
    // The callback captures the wake event and not the session: it just signals, and the packets
    // are read on the session's thread.
    receiver_->on_ready([wake = glib_->wake] { wake->signal(); });
    auto thread = platform::WorkerThread::start(
        "webrtc-preview", [this](std::stop_token stop) { run(stop); }, ThreadFailure::kEndsThread);
    if (!thread) {
        // Without a thread to read it, the subscription must not stay behind.
        receiver_.reset();
        return std::unexpected(fmt::format("start the WebRTC preview thread: {}", thread.error()));
    }
    thread_ = std::move(*thread);
    return {};
}

// The source owns the heap copy of the task. Attaching works from another thread and wakes the
// context if it is blocked there.
void PreviewSession::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
    Glib::attach(g_timeout_source_new(static_cast<guint>(delay.count())), glib_->context, &run_task,
                 new std::function<void()>(std::move(task)), &delete_task);
}

// The loop blocks inside an iteration and tests the stop token between iterations, so the wakeup
// is needed for the request to be noticed promptly.
void PreviewSession::request_stop() {
    thread_.request_stop();
    g_main_context_wakeup(glib_->context);
}

void PreviewSession::run(std::stop_token stop) {
    GMainContext* context = glib_->context;
    Glib::attach(g_unix_fd_source_new(glib_->wake->fd(), G_IO_IN), context,
                 G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) -> gboolean {
                     static_cast<PreviewSession*>(self)->on_mirror_ready();
                     return G_SOURCE_CONTINUE;
                 }),
                 this);
    Glib::attach(
        g_timeout_source_new(static_cast<guint>(kTick.count())), context,
        [](gpointer self) -> gboolean {
            static_cast<PreviewSession*>(self)->on_tick();
            return G_SOURCE_CONTINUE;
        },
        this);
    while (!finishing_ && !stop.stop_requested()) g_main_context_iteration(context, TRUE);

    // Also set when a stop request ended the loop, so callbacks that run during teardown return
    // early.
    finishing_ = true;
    // Closing comes while the ICE agent still exists, because DTLS sends through it.
    if (dtls_) dtls_->close();
    // The session no longer counts as a peer.
    receiver_.reset();
    release_connection();
    // Set last: the registry drops a session once this reads true, and by then the connection is
    // released.
    ended_.store(true);
}

// The timer goes first because its callback uses dtls_, and dtls_ goes before the agent it sends
// through. A second call finds null pointers and merely drains the context.
void PreviewSession::release_connection() {
    disarm_dtls_timer();
    srtp_.reset();
    dtls_.reset();
    ice_.reset();
    // Lets the agent's closing work that is already due run; the rest goes with the context.
    while (g_main_context_iteration(glib_->context, FALSE)) {
    }
}

void PreviewSession::on_datagram(std::span<const std::uint8_t> datagram) {
    if (datagram.empty() || finishing_) return;
    if (is_dtls(datagram[0]) && dtls_) return after_dtls(dtls_->on_datagram(datagram));
    // RTCP that arrives before the SRTP keys is dropped, and so is incoming RTP at any time.
    if (is_rtp_or_rtcp(datagram[0]) && is_rtcp(datagram) && srtp_) on_rtcp(datagram);
}

void PreviewSession::on_ice_state(int state) {
    if (static_cast<IceAgent::State>(state) == IceAgent::State::kConnected) {
        ice_connected_ = true;
        if (dtls_ && !finishing_) after_dtls(dtls_->open_path());
    } else if (static_cast<IceAgent::State>(state) == IceAgent::State::kFailed && ice_connected_) {
        // A failure before the first connection does not end the session here; the connect limit
        // in on_tick does.
        peer_gone("failed");
    }
}

// Results of the DTLS calls for datagrams, timeouts and the opened path come through here, so the
// retransmission timer is set anew after each. dtls_ must exist.
void PreviewSession::after_dtls(DtlsTransport::State state) {
    arm_dtls_timer();
    // kConnected can be seen again on later calls; testing srtp_ keeps the existing session and
    // its packet state instead of replacing it.
    if (state == DtlsTransport::State::kConnected && !srtp_) {
        auto srtp = SrtpSession::create(dtls_->srtp_keys());
        if (!srtp) return finish(fmt::format("SRTP refused its keys: {}", srtp.error()));
        srtp_ = std::make_unique<SrtpSession>(std::move(*srtp));
    } else if (state == DtlsTransport::State::kFailed) {
        preview_log()->debug("WebRTC preview DTLS failed: {}", dtls_->failure());
        peer_gone("failed");
    } else if (state == DtlsTransport::State::kClosed) {
        peer_gone("closed");
    }
}

void PreviewSession::arm_dtls_timer() {
    disarm_dtls_timer();
    const auto due = dtls_->retransmit_in();
    if (!due) return;
    // Unlike Glib::attach, this keeps the creation reference, so disarm_dtls_timer can still
    // destroy and release a source that has already fired.
    dtls_timer_ = g_timeout_source_new(static_cast<guint>(due->count()));
    g_source_set_callback(
        dtls_timer_,
        [](gpointer data) -> gboolean {
            // GLib holds the source while it dispatches, so re-arming from here is safe.
            auto* self = static_cast<PreviewSession*>(data);
            if (self->dtls_ && !self->finishing_) self->after_dtls(self->dtls_->on_timer());
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(dtls_timer_, glib_->context);
}

void PreviewSession::disarm_dtls_timer() {
    if (!dtls_timer_) return;
    g_source_destroy(dtls_timer_);
    g_source_unref(dtls_timer_);
    dtls_timer_ = nullptr;
}

void PreviewSession::peer_gone(std::string_view state) {
    preview_log()->debug("WebRTC preview peer state {}; closing RTP writer", state);
    finish();
}

// Only raises the flag, since callers are often inside callbacks of the objects to be released;
// run frees them once the loop has ended.
void PreviewSession::finish(std::string_view why) {
    if (!why.empty()) preview_log()->debug("WebRTC preview ends: {}", why);
    finishing_ = true;
}

void PreviewSession::on_mirror_ready() {
    // Drained before reading: a signal that arrives after this makes the descriptor ready again,
    // while draining after the read could swallow the notice of a new packet.
    glib_->wake->drain();
    if (finishing_ || !receiver_) return;
    batch_.clear();
    // Read even before SRTP is up, so the queue does not build up a lag during the handshake and
    // the idle deadline keeps moving.
    const auto missed = receiver_->receive(batch_);
    const auto now = clock_.steady_now();
    if (missed > 0 || !batch_.empty()) idle_deadline_ = now + kIdleLimit;
    // Until DTLS is up there is nowhere to send; the picture starts at the next parameter sets.
    if (!srtp_) return;
    if (missed > 0) {
        forwarder_->on_lag(missed);
        preview_log()->debug("WebRTC preview lagged by {} RTP packets", missed);
    }
    for (const auto& packet : batch_) {
        to_write_.clear();
        forwarder_->on_packet(packet, now, to_write_);
        for (const auto& data : to_write_) {
            if (!send_rtp(*data)) return finish("SRTP refused a packet");
            // The sender report's clock follows the newest packet, never a resent one.
            last_timestamp_ = read_be32(*data, 4);
            last_sent_at_ = clock_.steady_now();
            counters_.write_packets_total.fetch_add(1, std::memory_order_relaxed);
            counters_.write_bytes_total.fetch_add(data->size(), std::memory_order_relaxed);
            // Keeps the shared packet as it was before rewriting, so a resend goes through
            // send_rtp again. A later sequence number with the same remainder replaces it.
            sent_ring_[read_be16(*data, 2) % kResendRing] = data;
        }
    }
    batch_.clear();
}

bool PreviewSession::send_rtp(const stream::Bytes& packet) {
    // Works on a copy, since the packet is shared and SRTP protects the buffer in place.
    scratch_.assign(packet.begin(), packet.end());
    // The negotiated payload type and our SSRC; sequence numbers, timestamps and payload stay.
    scratch_[1] = static_cast<std::uint8_t>((scratch_[1] & 0x80) | payload_type_);
    for (int i = 0; i < 4; ++i) scratch_[8 + i] = static_cast<std::uint8_t>(ssrc_ >> (24 - 8 * i));
    if (!srtp_->protect_rtp(scratch_)) return false;
    // A datagram the socket refuses is lost as on any UDP path; NACKs can bring it back.
    ice_->send(scratch_);
    ++packets_sent_;
    // Leaves out the 12-byte fixed RTP header, which the packet must at least contain. Resent
    // packets are counted too.
    octets_sent_ += static_cast<std::uint32_t>(packet.size() - 12);
    return true;
}

void PreviewSession::on_rtcp(std::span<const std::uint8_t> datagram) {
    scratch_.assign(datagram.begin(), datagram.end());
    if (!srtp_->unprotect_rtcp(scratch_)) return;
    const auto summary = summarize_feedback(parse_rtcp(scratch_));
    if (summary.keyframe_requests > 0) {
        counters_.keyframe_requests_total.fetch_add(summary.keyframe_requests, std::memory_order_relaxed);
    }
    if (summary.remb_bitrate_bps) counters_.remb_bitrate_bps.store(*summary.remb_bitrate_bps);
    for (const auto sequence : summary.nacked) {
        const auto& kept = sent_ring_[sequence % kResendRing];
        // The slot may hold another sequence number with the same remainder, and sending that
        // would not repair the reported loss.
        if (!kept || read_be16(*kept, 2) != sequence) continue;
        // A packet too old for SRTP to protect again is simply not resent.
        (void)send_rtp(*kept);
    }
}

void PreviewSession::on_tick() {
    if (finishing_) return;
    const auto now = clock_.steady_now();
    if (now >= started_at_ + kLifetime) return finish("lifetime reached");
    if (now >= idle_deadline_) return finish("no RTP from the mirror for 30 s");
    if (!srtp_ && now >= started_at_ + kConnectLimit) return finish("not connected within 30 s");
    // A report needs a sent packet, because last_timestamp_ and last_sent_at_ are taken from one.
    if (srtp_ && packets_sent_ > 0 && now - last_report_at_ >= kReportEvery) send_sender_report(now);
}

void PreviewSession::send_sender_report(Clock::Steady now) {
    // Recorded before protecting, so a report that fails is not retried until the next interval.
    last_report_at_ = now;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - last_sent_at_).count();
    // Advances the last RTP timestamp to the present, so it names the same instant as the NTP
    // time: 20,000 µs adds 20,000 * 90,000 / 1,000,000 = 1,800 ticks. The unsigned addition wraps
    // as RTP timestamps do.
    const auto timestamp = last_timestamp_ + static_cast<std::uint32_t>(elapsed * kRtpClockRate / 1'000'000);
    scratch_ = sender_report_packet({.ssrc = ssrc_,
                                     .ntp_time = ntp_now(clock_.system_now()),
                                     .rtp_timestamp = timestamp,
                                     .packet_count = packets_sent_,
                                     .octet_count = octets_sent_},
                                    kStreamId);
    if (srtp_->protect_rtcp(scratch_)) ice_->send(scratch_);
}

}  // namespace brix::camera::webrtc
