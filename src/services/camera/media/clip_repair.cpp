/*
 * Rewrites a clip by running a gst-launch-1.0 pipeline into a sibling file and renaming the result
 * over the original. The space check comes first, then the run, then the rename, which is the only
 * step that touches the clip. Failures come back as text, and once the pipeline has been tried
 * they also remove the sibling.
 */
#include "services/camera/media/clip_repair.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "device/disk_usage.hpp"
#include "services/camera/media/recording.hpp"

namespace brix::camera {
namespace {

constexpr std::chrono::minutes kRepairLimit{2};
constexpr std::uint64_t kBytesPerMiB = 1024 * 1024;

}  // namespace

std::expected<void, std::string> repair_cut_clip(const GstRegistry& gst, const std::filesystem::path& clip) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(clip, ec);
    if (ec) return std::unexpected(ec.message());
    const auto free_mb = device::free_disk_mb(clip.parent_path());
    if (!free_mb) return std::unexpected(free_mb.error());
    // Clip and copy exist side by side until the rename, so the full size must fit above the
    // floor. The division rounds down and the 1 covers the remainder: a clip of 10.5 MiB needs the
    // floor plus 11.
    if (*free_mb < kRecordingMinFreeMb + size / kBytesPerMiB + 1) {
        return std::unexpected(
            fmt::format("{}MB free, {}MB needed", *free_mb, kRecordingMinFreeMb + size / kBytesPerMiB + 1));
    }
    // The suffix goes after the whole name, "a.mkv" to "a.mkv.repair", so the copy stays in the
    // clip's directory and the rename within one file system.
    auto repaired = clip;
    repaired += ".repair";
    // -e: the end of the cut file ends the stream, and the muxer writes the duration and index.
    const auto ran = gst.run(
        services::Command{.program = "gst-launch-1.0",
                          .args = {"-e", "filesrc", "location=" + clip.string(), "!", "matroskademux", "!", "queue",
                                   "!", "matroskamux", "!", "filesink", "location=" + repaired.string()},
                          .env = std::nullopt,
                          .stdin_mode = services::Command::Stdin::kNull,
                          .stdout_mode = services::Command::Stdout::kNull},
        kRepairLimit);
    if (!ran || !ran->status.success()) {
        std::filesystem::remove(repaired, ec);
        return std::unexpected(ran ? fmt::format("gst-launch-1.0 exit status {}", ran->status.code_or_minus_one())
                                   : ran.error().message);
    }
    std::filesystem::rename(repaired, clip, ec);
    if (ec) {
        std::filesystem::remove(repaired, ec);
        return std::unexpected("rename: " + ec.message());
    }
    return {};
}

}  // namespace brix::camera
