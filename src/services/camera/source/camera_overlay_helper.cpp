/*
 * Runs the overlay helper through sudo, waits for it, and folds its three ways of failing into one
 * line of text for the caller.
 */
#include "services/camera/source/camera_overlay_helper.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "programs/sudo_helper.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::camera {
namespace {

// The helper rewrites the boot configuration and schedules the restart; a helper that has not
// ended by then never will.
constexpr std::chrono::seconds kOverlayHelperLimit{60};

}  // namespace

std::expected<void, std::string> run_set_camera_overlay(const Paths& paths, const std::string& sensor,
                                                        const std::optional<std::string>& port) {
    const programs::SudoHelper helper(paths.usr_local_sbin() / "zub-set-camera-overlay", kOverlayHelperLimit);
    std::vector<std::string> arguments{sensor};
    // Without a port the helper gets the sensor as its only argument, not an empty second one.
    if (port) arguments.push_back(*port);
    const auto output = helper.run(std::move(arguments));
    // Tested before the general failure below, which would otherwise report a timeout as a failed
    // spawn.
    if (!output && output.error().code == std::errc::timed_out)
        return std::unexpected(
            fmt::format("zub-set-camera-overlay: no answer within {} s", kOverlayHelperLimit.count()));
    if (!output)
        return std::unexpected(fmt::format("zub-set-camera-overlay: spawn failed ({})", output.error().message));
    if (!output->status.success()) {
        // Standard error is raw bytes, so it is made valid UTF-8 before it goes into the message.
        const auto error = text::to_valid_utf8(output->stderr_bytes);
        return std::unexpected(
            fmt::format("zub-set-camera-overlay exit {}: {}", output->status.code_or_minus_one(), text::trim(error)));
    }
    return {};
}

}  // namespace brix::camera
