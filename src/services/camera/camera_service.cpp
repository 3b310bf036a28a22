#include "services/camera/camera_service.hpp"

#include "clock/periodic.hpp"
#include "services/camera/webrtc_preview_port.hpp"

namespace brix::camera {

CameraService::CameraService() : rtp_port_(webrtc_preview_port()) {}

void CameraService::set_osd_callsign(std::string text) {
    std::lock_guard lock(mutex_);
    osd_.callsign = std::move(text);
}

void CameraService::set_osd_font_size(std::string text) {
    std::lock_guard lock(mutex_);
    osd_.font_size = std::move(text);
}

void CameraService::set_osd_custom_text(std::string text) {
    std::lock_guard lock(mutex_);
    osd_.custom_text = std::move(text);
}

CameraService::OsdTexts CameraService::osd_texts() const {
    std::lock_guard lock(mutex_);
    return osd_;
}

// No pipeline process exists in this build, so there is never one to stop.
std::expected<void, std::string> CameraService::stop() {
    recording_.store(false);
    return {};
}

void camera_supervisor_loop([[maybe_unused]] std::shared_ptr<CameraService> camera, const Clock& clock,
                            std::stop_token stop) {
    run_periodically(clock, std::move(stop), {std::chrono::seconds(3), std::chrono::seconds(3)}, [] {});
}

}  // namespace brix::camera
