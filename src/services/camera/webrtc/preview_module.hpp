// The boundary of the WebRTC preview's transport stack: ICE (libnice, and through it GIO, GnuTLS
// and more), DTLS-SRTP and the sessions' threads. That stack lives in a module beside the binary
// (brix-preview.so), loaded on the first offer, so a server that never serves a preview never
// maps those libraries. The module exports one function with C linkage that hands out the
// factory; the module calls back into the binary for the rest (logging, threads, the mirror).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "clock/clock.hpp"
#include "services/camera/webrtc/candidate_filter.hpp"
#include "services/camera/webrtc/rtp_mirror.hpp"
#include "services/camera/webrtc/sdp_answer.hpp"

namespace brix::camera::webrtc {

// One browser's preview session, as the registry and the offer route hold it.
class LivePreview {
public:
    virtual ~LivePreview() = default;

    virtual const std::string& answer_sdp() const = 0;
    // Subscribes to the mirror and starts the session's thread.
    virtual std::expected<void, std::string> start() = 0;
    // Runs `task` on the session's thread after the delay, unless the session ended first.
    virtual void run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    virtual void request_stop() = 0;
    virtual bool ended() const = 0;
};

class PreviewFactory {
public:
    virtual ~PreviewFactory() = default;

    // A session on the offer read from the browser, with its answer (PreviewSession::open).
    virtual std::expected<std::shared_ptr<LivePreview>, std::string> open(const Clock& clock, RtpMirror& mirror,
                                                                          const RemoteOffer& offer,
                                                                          const DeviceEndpoints& device,
                                                                          std::string codec,
                                                                          std::string fmtp) const = 0;
};

inline constexpr std::string_view kPreviewModuleFile = "brix-preview.so";
inline constexpr const char* kPreviewFactorySymbol = "brix_preview_factory";

}  // namespace brix::camera::webrtc
