// The camera: its pipeline process, recording state and on-screen-display settings.
// One instance for the process, shared by the HTTP workers and the camera threads; every method
// may be called from any thread. The flags are atomics; mutex_ guards the on-screen-display texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace brix {
class Clock;
}

namespace brix::camera {

class CameraService {
public:
    CameraService();

    bool osd_enabled() const { return osd_enabled_.load(); }
    void set_osd_enabled(bool on) { osd_enabled_.store(on); }
    void set_osd_callsign(std::string text);
    void set_osd_font_size(std::string text);
    void set_osd_custom_text(std::string text);

    struct OsdTexts {
        std::string callsign;
        std::string font_size;
        std::string custom_text;
    };
    OsdTexts osd_texts() const;

    bool recording() const { return recording_.load(); }
    std::uint16_t rtp_port() const { return rtp_port_; }

    // Stops the pipeline when one runs, closing an active recording with it. Success also when
    // nothing runs.
    std::expected<void, std::string> stop();

private:
    std::atomic<bool> osd_enabled_{true};
    std::atomic<bool> recording_{false};
    const std::uint16_t rtp_port_;
    mutable std::mutex mutex_;  // guards osd_
    OsdTexts osd_{"", "medium", ""};
};

// Body of the camera-supervisor thread: wakes every 3 s until the stop is requested.
void camera_supervisor_loop(std::shared_ptr<CameraService> camera, const Clock& clock, std::stop_token stop);

}  // namespace brix::camera
