/*
 * Finds which video encoders can be used here and answers with a flag, an element name or nothing.
 * Each public getter runs its probe under its own once flag and hands out the stored answer from
 * then on. The VA-API probes pass through vaapi_node first, which wants an x86 machine, a render
 * node this process can open and a successful vainfo, before they ask the registry for an element.
 * A helper program that fails is not reported to the caller as an error but taken as no usable
 * encoder.
 */
#include "services/camera/source/encoder_probe.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "device/arch.hpp"
#include "device/board_model.hpp"
#include "programs/vainfo.hpp"
#include "services/camera/camera_log.hpp"
#include "services/camera/source/gst_inspect.hpp"
#include "text/strings.hpp"

namespace brix::camera {
namespace {

constexpr std::chrono::milliseconds kProbeLimit{5000};

services::Command probe_command(std::string_view program, std::vector<std::string> args) {
    return services::Command{
        .program = std::string(program),
        .args = std::move(args),
        .env = std::nullopt,
        .stdin_mode = services::Command::Stdin::kNull,
    };
}

// Whether the run exited successfully (one cut at its limit did not), or why it did not start.
std::expected<bool, services::ProcessError> probe_outcome(
    const std::expected<services::ProcessOutput, services::ProcessError>& output) {
    if (output) return output->status.success();
    if (output.error().code == std::errc::timed_out) return false;
    return std::unexpected(output.error());
}

bool is_missing_program(const services::ProcessError& error) {
    return error.code == std::errc::no_such_file_or_directory;
}

bool is_x86_arch(std::string_view arch) {
    const auto lowered = text::ascii_lower(text::trim(arch));
    return lowered == "amd64" || lowered == "x86_64";
}

// The first render node, in path order, that this process may open for reading and writing.
std::optional<std::string> render_node(const Paths& paths) {
    // With an error code passed in, a missing /dev/dri gives an empty walk instead of an
    // exception.
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(paths.at("/dev/dri"), ec)) {
        auto name = entry.path().filename().string();
        if (name.starts_with("renderD")) names.push_back(std::move(name));
    }
    // The directory yields its entries in no set order; sorting makes the choice repeatable,
    // renderD128 before renderD129.
    std::ranges::sort(names);
    for (const auto& name : names) {
        const std::string node = "/dev/dri/" + name;
        // Opening is the test, as a node may exist and still refuse this user. The path opened is
        // resolved through paths, the one returned is the plain /dev/dri name.
        const int fd = ::open(paths.at(node).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);
        return node;
    }
    return std::nullopt;
}

bool vainfo_ok(const std::string& node) {
    const auto result = programs::Vainfo::probe(node);
    if (result && result->status.success()) return true;
    // A result here is a run that exited with failure; testing it first also keeps error() from
    // being read when there is none.
    if (result || result.error().code == std::errc::timed_out) {
        camera_log()->warn("vaapi: vainfo failed or timed out on {}; using software encoder", node);
    } else if (is_missing_program(result.error())) {
        camera_log()->warn("vaapi: vainfo missing; using software encoder");
    } else {
        camera_log()->warn("vaapi: vainfo spawn failed on {}: {}; using software encoder", node,
                           result.error().message);
    }
    return false;
}

// A short real encode: some drivers register an HEVC element that cannot encode.
bool hevc_runtime_probe(const GstRegistry& registry, std::string_view encoder) {
    // The two elements name their keyframe interval differently, and any other encoder name ends
    // the probe before a process starts.
    std::string keyframe;
    if (encoder == "vah265enc") {
        keyframe = "key-int-max=30";
    } else if (encoder == "vaapih265enc") {
        keyframe = "keyframe-period=30";
    } else {
        return false;
    }
    // Eight generated frames go through the encoder and parser to a sink that does not wait on the
    // clock, so the pipeline ends by itself; only a successful exit within 5 s counts.
    const auto result = probe_outcome(registry.run(
        probe_command("gst-launch-1.0",
                      {"-q", "videotestsrc", "num-buffers=8", "is-live=false", "!",
                       "video/x-raw,format=NV12,width=640,height=512,framerate=30/1", "!", std::string(encoder),
                       "rate-control=cbr", "bitrate=1000", keyframe, "!", "h265parse", "!", "fakesink", "sync=false"}),
        kProbeLimit));
    if (result) return *result;
    if (is_missing_program(result.error())) {
        camera_log()->warn("vaapi h265: gst-launch-1.0 missing; using software x265enc");
    } else {
        camera_log()->warn("vaapi h265: runtime encode probe failed to spawn for {}: {}", encoder,
                           result.error().message);
    }
    return false;
}

}  // namespace

const EncoderProbe& EncoderProbe::for_process() {
    static const EncoderProbe probe(Paths::from_env());
    return probe;
}

bool EncoderProbe::v4l2h264enc_available() const {
    // Callers that arrive during the probe wait for it, and the member is written before call_once
    // returns to them, so the read below needs no lock. A probe that throws leaves the flag unset,
    // and the next call tries again.
    std::call_once(v4l2h264enc_once_, [this] { v4l2h264enc_ = probe_v4l2h264enc(); });
    return v4l2h264enc_;
}

const std::optional<std::string>& EncoderProbe::h264_vaapi_encoder() const {
    std::call_once(h264_vaapi_once_, [this] { h264_vaapi_ = probe_h264_vaapi(); });
    return h264_vaapi_;
}

const std::optional<std::string>& EncoderProbe::hevc_encoder() const {
    std::call_once(hevc_once_, [this] { hevc_ = probe_hevc(); });
    return hevc_;
}

bool EncoderProbe::probe_v4l2h264enc() const {
    const auto model = device::board_model(paths_);
    // Matched as a substring, so "Raspberry Pi 400" passes as well as "Raspberry Pi 4 Model B",
    // while "Raspberry Pi 5" stops here without a look at the registry.
    if (model.find("Raspberry Pi 4") == std::string::npos && model.find("Compute Module 4") == std::string::npos) {
        camera_log()->info("v4l2h264enc: SoC is not BCM2711 (model={}) \u2014 using software x264enc",
                           text::quoted(model));
        return false;
    }
    if (gst_element_available(registry_, "v4l2h264enc")) {
        camera_log()->info("v4l2h264enc: hardware H.264 encoder selected (BCM2711)");
        return true;
    }
    camera_log()->info("v4l2h264enc: BCM2711 host but gst-inspect can't see the element \u2014 using software x264enc");
    return false;
}

std::optional<std::string> EncoderProbe::vaapi_node(std::string_view missing_node_line) const {
    // An unknown architecture is taken as x86_64 and goes on to the node test; a known other one,
    // such as arm64, ends here without a log line.
    if (!is_x86_arch(device::platform_arch(paths_).value_or("x86_64"))) return std::nullopt;
    auto node = render_node(paths_);
    if (!node) {
        camera_log()->info("{}", missing_node_line);
        return std::nullopt;
    }
    if (!vainfo_ok(*node)) return std::nullopt;
    return node;
}

std::optional<std::string> EncoderProbe::probe_h264_vaapi() const {
    // The node only gates the search: its path is not handed to the encoder chosen below.
    if (!vaapi_node("vaapi h264: no accessible /dev/dri/renderD* node for this service; using software x264enc")) {
        return std::nullopt;
    }
    // Order is preference: vah264enc wins when both are registered. Registration is enough here,
    // while the VA-API H.265 elements also need a trial encode.
    for (const std::string_view encoder : {"vah264enc", "vaapih264enc"}) {
        if (gst_element_available(registry_, encoder)) {
            camera_log()->info("vaapi h264: hardware encoder selected ({})", encoder);
            return std::string(encoder);
        }
    }
    camera_log()->info("vaapi h264: no vah264enc/vaapih264enc element; using software x264enc");
    return std::nullopt;
}

std::optional<std::string> EncoderProbe::probe_vaapi_hevc() const {
    if (!vaapi_node("vaapi h265: no accessible /dev/dri/renderD* node for this service; using software x265enc")) {
        return std::nullopt;
    }
    struct Candidate {
        std::string_view encoder;
        std::string_view next;
    };
    for (const auto [encoder, next] :
         {Candidate{"vah265enc", "next encoder"}, Candidate{"vaapih265enc", "software x265enc"}}) {
        // An absent element is skipped before the trial, which would start a process for nothing
        // and be logged as a failed encode.
        if (!gst_element_available(registry_, encoder)) continue;
        if (hevc_runtime_probe(registry_, encoder)) {
            camera_log()->info("vaapi h265: hardware encoder selected ({})", encoder);
            return std::string(encoder);
        }
        camera_log()->info("vaapi h265: {} is registered but failed a runtime encode probe; trying {}", encoder, next);
    }
    camera_log()->info("vaapi h265: no vah265enc/vaapih265enc element; trying software x265enc");
    return std::nullopt;
}

std::optional<std::string> EncoderProbe::probe_hevc() const {
    // x265enc is asked for only when VA-API gives nothing, and is taken on its registration alone,
    // with no trial encode.
    if (auto vaapi = probe_vaapi_hevc()) return vaapi;
    if (gst_element_available(registry_, "x265enc")) {
        camera_log()->info("x265enc: plugin present - local H.265 encoding selectable");
        return "x265enc";
    }
    camera_log()->warn("x265enc: not installed - local H.265 encoding unavailable");
    return std::nullopt;
}

}  // namespace brix::camera
