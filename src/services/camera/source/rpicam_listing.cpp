/*
 * Runs rpicam-hello, turns its listing into cameras with their modes, and keeps a recent listing
 * for reuse. parse_rpicam_listing() offers each line to camera_line() first and to mode_text()
 * only when that finds no camera. RpicamListingCache::listing() starts a new run when its stored
 * entry is absent or stale.
 */
#include "services/camera/source/rpicam_listing.hpp"

#include <algorithm>

#include "logger/process_log.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::camera {
namespace {

constexpr std::string_view kNoCameras = "No cameras available!";

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view sensor_of(std::string_view rest) {
    // Without a '[' find gives npos and the whole rest is taken, so "imx708 [4608x2592" and plain
    // "imx708" both give "imx708".
    return text::trim(rest.substr(0, rest.find('[')));
}

// "0 : imx708 [4608x2592 10-bit RGGB] (/base/axi/pcie@120000/rp1/i2c@88000/imx708@1a)"
std::optional<CsiCamera> camera_line(std::string_view line) {
    const auto separator = line.find(" : ");
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    const auto number = line.substr(0, separator);
    // Mode lines can hold " : " too, but the text before it, such as "Modes: 'SRGGB10_CSI2P'", is
    // not all digits, so they are turned away here.
    if (!std::ranges::all_of(number, is_ascii_digit)) return std::nullopt;
    const auto index = text::parse_unsigned(number);
    // Checked before the cast to 32 bits, which would turn 4294967296 into index 0.
    if (!index || *index > UINT32_MAX) return std::nullopt;
    const auto rest = line.substr(separator + 3);
    const auto sensor = sensor_of(rest);
    if (sensor == kNoCameras) return std::nullopt;
    CsiCamera camera{static_cast<std::uint32_t>(*index), std::string(sensor), std::nullopt, {}};
    if (line.ends_with(')')) {
        const auto open = rest.rfind('(');
        if (open != std::string_view::npos) {
            // The 2 stands for the two parentheses: for "a (bc)" the size is 6 and open is 2, so 6
            // - 2 - 2 = 2 characters, "bc", remain.
            const auto name = text::trim(rest.substr(open + 1, rest.size() - open - 2));
            if (!name.empty()) camera.camera_name = std::string(name);
        }
    }
    return camera;
}

// "Modes: 'SRGGB10_CSI2P' : 1536x864 [120.13 fps - (768, 432)/3072x1728 crop]" and the
// continuation lines that list further sizes of the same format.
std::optional<std::string> mode_text(std::string_view line) {
    // A line that starts with a digit must also hold " [" and "fps", so that other numbered output
    // is not taken for a mode.
    const bool mode_line = line.starts_with("Modes:") || line.starts_with('\'') ||
                           (!line.empty() && is_ascii_digit(line.front()) &&
                            line.find(" [") != std::string_view::npos && line.find("fps") != std::string_view::npos);
    if (!mode_line) return std::nullopt;
    // The example above becomes "1536x864 [120.13 fps - (768, 432)/3072x1728 crop]": the text
    // after the last " : ", from its first digit up to the ']', which is cut off and then added
    // back. A line without " : " is searched from its start.
    const auto separator = line.rfind(" : ");
    auto value = separator == std::string_view::npos ? line : text::trim(line.substr(separator + 3));
    const auto digit = std::ranges::find_if(value, is_ascii_digit);
    if (digit == value.end()) return std::nullopt;
    value.remove_prefix(static_cast<std::size_t>(digit - value.begin()));
    value = value.substr(0, value.find(']'));
    return std::string(value) + "]";
}

}  // namespace

std::expected<std::string, services::ProcessError> run_rpicam_list(std::string_view timeout_arg) {
    const services::Command command{.program = "rpicam-hello",
                                    .args = {"--list-cameras", "--timeout=" + std::string(timeout_arg)},
                                    .env = std::nullopt,
                                    .stdin_mode = services::Command::Stdin::kNull};
    auto output = services::run_with_timeout(command, kRpicamListLimit);
    if (!output) return std::unexpected(std::move(output.error()));
    return text::to_valid_utf8(output->stdout_bytes) + text::to_valid_utf8(output->stderr_bytes);
}

std::vector<CsiCamera> parse_rpicam_listing(std::string_view listing) {
    std::vector<CsiCamera> cameras;
    for (const auto line : text::trimmed_lines(listing)) {
        if (auto camera = camera_line(line)) {
            cameras.push_back(std::move(*camera));
            continue;
        }
        if (line.empty()) continue;
        // A mode belongs to the camera whose line came last.
        auto mode = mode_text(line);
        // The test for emptiness must precede back(), which is undefined on an empty vector. Modes
        // listed before any camera, or beyond the limit, are dropped.
        if (mode && !cameras.empty() && cameras.back().modes.size() < kMaxCsiModes)
            cameras.back().modes.push_back(std::move(*mode));
    }
    return cameras;
}

std::optional<std::string> camera_zero_sensor(std::string_view listing) {
    for (const auto line : text::trimmed_lines(listing)) {
        // The match is at the start of the line, so "10 : " does not pass for camera 0. The prefix
        // is four characters long, which is what substr(4) removes.
        if (!line.starts_with("0 : ")) continue;
        const auto name = sensor_of(line.substr(4));
        if (!name.empty() && name != kNoCameras) return std::string(name);
    }
    return std::nullopt;
}

std::string RpicamListingCache::listing() {
    static const auto log = log::target("brix_server::api::camera");
    {
        const std::lock_guard lock(mutex_);
        // A clock that went backwards keeps the entry too.
        if (entry_ && clock_.steady_now() - entry_->stored_at < kFreshFor) return entry_->listing;
    }
    auto listing = run_rpicam_list("1");
    if (!listing) {
        log->debug("camera_info: rpicam-hello spawn failed: {}", listing.error().message);
        return {};
    }
    // An empty listing is not stored, so the next call runs the program again instead of repeating
    // it for kFreshFor. The time is read after the run, so the entry's age does not include the
    // run itself.
    if (!listing->empty()) {
        const std::lock_guard lock(mutex_);
        entry_ = Entry{clock_.steady_now(), *listing};
    }
    return std::move(*listing);
}

}  // namespace brix::camera
