// One browser's preview: an ICE agent, DTLS-SRTP and one send-only video track fed from the RTP
// mirror. open() does everything up to the answer on the caller's thread (identity, remote
// description, candidate gathering for at most 2 s); start() hands the session to a thread of
// its own, "webrtc-preview", which runs the GLib context the agent lives on and forwards the
// mirrored packets (PreviewForwarder), answers NACKs from a ring of recent packets, counts the
// browser's feedback and sends a sender report every second. The DTLS handshake begins once ICE
// has selected a pair; its retransmissions run on a timer of their own.
//
//   open ──start──► connecting ──DTLS done──► sending ──► ended
//   connecting ──no DTLS within 30 s──► ended
//   sending ──peer failed or closed, 30 s without a mirrored packet, 6 h, SRTP refusal──► ended
//
// Threads: open() and start() from one request thread; run_after() and request_stop() from any
// thread; everything else on the session's thread. The ended session keeps only its thread
// handle and GLib context until the registry drops it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clock/clock.hpp"
#include "platform/worker_thread.hpp"
#include "services/camera/webrtc/candidate_filter.hpp"
#include "services/camera/webrtc/dtls_transport.hpp"
#include "services/camera/webrtc/preview_module.hpp"
#include "services/camera/webrtc/rtp_mirror.hpp"
#include "services/camera/webrtc/sdp_answer.hpp"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace brix::camera::webrtc {

class IceAgent;
class PreviewForwarder;
class SrtpSession;

class PreviewSession final : public LivePreview {
public:
    static constexpr std::chrono::seconds kIdleLimit{30};
    static constexpr std::chrono::seconds kLifetime{21600};
    static constexpr std::chrono::seconds kConnectLimit{30};
    static constexpr std::chrono::seconds kGatherLimit{2};

    // The track's codec ("h264" or "h265") and fmtp, against the offer read from the browser;
    // its candidates pass the device filter. Errors carry the step that failed: "create WebRTC
    // peer connection: ...", "set remote WebRTC offer: ...", "set local WebRTC answer: ...".
    static std::expected<std::shared_ptr<PreviewSession>, std::string> open(const Clock& clock, RtpMirror& mirror,
                                                                            const RemoteOffer& offer,
                                                                            const DeviceEndpoints& device,
                                                                            std::string codec, std::string fmtp);
    ~PreviewSession() override;
    PreviewSession(const PreviewSession&) = delete;
    PreviewSession& operator=(const PreviewSession&) = delete;

    const std::string& answer_sdp() const override { return answer_; }

    std::expected<void, std::string> start() override;
    void run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
    void request_stop() override;
    bool ended() const override { return ended_.load(); }

private:
    struct Glib;
    PreviewSession(const Clock& clock, RtpMirror& mirror, std::string codec);

    void run(std::stop_token stop);
    void on_datagram(std::span<const std::uint8_t> datagram);
    void on_ice_state(int state);
    // After every DTLS step: the keys once connected, the end on failure, the next retransmission.
    void after_dtls(DtlsTransport::State state);
    void arm_dtls_timer();
    void disarm_dtls_timer();
    void on_mirror_ready();
    void on_tick();
    void on_rtcp(std::span<const std::uint8_t> datagram);
    bool send_rtp(const stream::Bytes& packet);
    void send_sender_report(Clock::Steady now);
    void peer_gone(std::string_view state);
    void finish(std::string_view why = {});
    void release_connection();

    const Clock& clock_;
    RtpMirror& mirror_;
    RtpMirrorCounters& counters_;
    const std::string codec_;
    std::string answer_;
    std::uint8_t payload_type_ = 0;
    std::uint32_t ssrc_ = 0;

    std::unique_ptr<Glib> glib_;
    // The pending handshake retransmission on the session's context, or null.
    GSource* dtls_timer_ = nullptr;
    std::unique_ptr<IceAgent> ice_;
    std::unique_ptr<DtlsTransport> dtls_;
    std::unique_ptr<SrtpSession> srtp_;
    std::unique_ptr<PreviewForwarder> forwarder_;
    std::optional<RtpMirror::Queue::Receiver> receiver_;

    // The session's thread only.
    bool ice_connected_ = false;
    bool finishing_ = false;
    Clock::Steady started_at_{};
    Clock::Steady idle_deadline_{};
    std::vector<MirroredPacket> batch_;
    std::vector<stream::SharedBytes> to_write_;
    std::vector<std::uint8_t> scratch_;
    static constexpr std::size_t kResendRing = 512;
    std::vector<stream::SharedBytes> sent_ring_ = std::vector<stream::SharedBytes>(kResendRing);
    std::uint32_t packets_sent_ = 0;
    std::uint32_t octets_sent_ = 0;
    std::uint32_t last_timestamp_ = 0;
    Clock::Steady last_sent_at_{};
    Clock::Steady last_report_at_{};

    std::atomic<bool> ended_{false};
    platform::WorkerThread thread_;
};

}  // namespace brix::camera::webrtc
