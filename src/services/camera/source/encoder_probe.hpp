// Which local video encoders this device has: the Raspberry Pi 4 hardware H.264 encoder, a
// VA-API hardware encoder on x86 hosts, or the x264/x265 software encoders. Each choice is
// probed with GStreamer's own tools at its first use and kept, since hardware and installed
// plugins do not change while the process runs.
// Thread-safe: concurrent first callers wait for the one probe and see its result.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"
#include "services/camera/source/gst_registry.hpp"

namespace brix::camera {

class EncoderProbe {
public:
    // Board model, render nodes and architecture are read under paths.
    explicit EncoderProbe(Paths paths) : paths_(std::move(paths)), registry_(paths_) {}
    EncoderProbe(const EncoderProbe&) = delete;
    EncoderProbe& operator=(const EncoderProbe&) = delete;

    // The probe the whole process shares, over the device's real paths (ZUB_SYSROOT applies).
    static const EncoderProbe& for_process();

    // The BCM2711 hardware encoder v4l2h264enc is usable.
    bool v4l2h264enc_available() const;
    // "vah264enc", "vaapih264enc" or none.
    const std::optional<std::string>& h264_vaapi_encoder() const;
    // "vah265enc", "vaapih265enc", "x265enc" or none: none means no local H.265 encoding.
    const std::optional<std::string>& hevc_encoder() const;

private:
    bool probe_v4l2h264enc() const;
    std::optional<std::string> probe_h264_vaapi() const;
    std::optional<std::string> probe_vaapi_hevc() const;
    std::optional<std::string> probe_hevc() const;
    // The first usable VA-API render node of an x86 host with a working vainfo, as a device path.
    std::optional<std::string> vaapi_node(std::string_view missing_node_line) const;

    Paths paths_;
    GstRegistry registry_;
    mutable std::once_flag v4l2h264enc_once_;
    mutable bool v4l2h264enc_ = false;
    mutable std::once_flag h264_vaapi_once_;
    mutable std::optional<std::string> h264_vaapi_;
    mutable std::once_flag hevc_once_;
    mutable std::optional<std::string> hevc_;
};

}  // namespace brix::camera
