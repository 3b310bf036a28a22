/*
 * Runs v4l2-ctl for one device and reads its text listing into a list of modes. The parser goes
 * line by line and carries two pieces of state: the current format and the size last seen. Each
 * interval line combines both into a mode, and a size without a usable interval is added when the
 * next format, the next size or the end of the text arrives. The modes keep the listing's order. A
 * failed probe gives no list, which callers must tell apart from an empty one.
 */
#include "services/camera/source/v4l2_modes.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "logger/process_log.hpp"
#include "process/run_with_timeout.hpp"
#include "services/camera/config/source_checks.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::camera {
namespace {

std::optional<std::uint32_t> read_u32(std::string_view text) {
    const auto value = text::parse_unsigned(text::trim(text));
    if (!value || *value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<double> read_double(std::string_view text) {
    // std::from_chars does not accept a leading plus sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "30.000x" is refused instead of being read as 30.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "(30.000 fps)": the first word inside the last parentheses of the line.
std::optional<double> interval_rate(std::string_view line) {
    // From "Interval: Discrete 0.033s (30.000 fps)" the text inside is "30.000 fps", its first
    // word "30.000", and the rate 30.
    const auto open = line.rfind('(');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = line.find(')', open);
    if (close == std::string_view::npos) return std::nullopt;
    auto inside = line.substr(open + 1, close - open - 1);
    const auto start = inside.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string_view::npos) return std::nullopt;
    inside.remove_prefix(start);
    return read_double(inside.substr(0, inside.find_first_of(" \t\n\v\f\r")));
}

// A size waiting for its interval lines; has_rate records whether one of them was usable.
struct PendingSize {
    std::uint32_t width;
    std::uint32_t height;
    bool has_rate = false;
};

}  // namespace

void add_v4l2_mode(std::vector<V4l2Mode>& modes, std::string_view format, std::uint32_t width, std::uint32_t height,
                   std::optional<double> rate) {
    // The cap bounds both the list and the linear search for duplicates below. An empty format
    // means a size came before any format line.
    if (modes.size() >= kMaxV4l2Modes || format.empty()) return;
    V4l2Mode mode{std::string(format), width, height, rate};
    if (std::ranges::find(modes, mode) != modes.end()) return;
    modes.push_back(std::move(mode));
}

std::vector<V4l2Mode> parse_v4l2_modes(std::string_view listing) {
    std::vector<V4l2Mode> modes;
    std::string format;
    std::optional<PendingSize> pending;
    // A size that never got a rate is still a mode.
    const auto settle = [&] {
        // Reads format and pending as they are at the call, so it must run before either is
        // replaced.
        if (pending && !pending->has_rate) add_v4l2_mode(modes, format, pending->width, pending->height, std::nullopt);
    };
    while (!listing.empty()) {
        const auto newline = listing.find('\n');
        const auto line = text::trim(listing.substr(0, newline));
        // The last line may lack a line feed; then the whole rest is taken off and the loop ends.
        listing.remove_prefix(newline == std::string_view::npos ? listing.size() : newline + 1);

        if (line.starts_with("[")) {
            const auto open = line.find('\'');
            // In "[0]: 'YUYV' (YUYV 4:2:2)" the quoted part gives YUYV. Without an opening quote,
            // open is npos and passes through to close, so one test covers both quotes.
            const auto close = open == std::string_view::npos ? open : line.find('\'', open + 1);
            if (close == std::string_view::npos) continue;
            const auto name = text::trim(line.substr(open + 1, close - open - 1));
            if (name.empty()) continue;
            // The waiting size belongs to the old format, so it is settled before the name
            // changes.
            settle();
            format = std::string(name);
            pending.reset();
        } else if (line.starts_with("Size: Discrete ")) {
            const auto rest = line.substr(15);
            // "Size: Discrete 640x480" leaves "640x480", which splits at the x into 640 and 480.
            const auto x = rest.find('x');
            if (x == std::string_view::npos) continue;
            const auto width = read_u32(rest.substr(0, x));
            const auto height = read_u32(rest.substr(x + 1));
            if (!width || !height) continue;
            settle();
            pending = PendingSize{*width, *height};
        } else if (line.starts_with("Interval: Discrete ")) {
            const auto rate = interval_rate(line);
            // std::from_chars also reads "inf" and "nan" as numbers. A NaN would pass the test
            // against 0 and, being unequal to itself, slip past the duplicate check.
            if (!pending || !rate || !std::isfinite(*rate) || *rate <= 0) continue;
            add_v4l2_mode(modes, format, pending->width, pending->height, std::round(*rate * 1000) / 1000);
            // Set even when add_v4l2_mode dropped the mode as a duplicate, so that settle does not
            // add the same size again without a rate.
            pending->has_rate = true;
        }
    }
    // No further line follows the last size, so it is settled here.
    settle();
    return modes;
}

std::optional<std::vector<V4l2Mode>> probe_v4l2_modes(std::string_view device) {
    static const auto log = log::target("brix_server::api::camera");
    // Checked before the path becomes an argument of a child process.
    if (!is_safe_device_path(device)) return std::nullopt;
    const services::Command command{
        .program = "v4l2-ctl",
        .args = {"-d", std::string(device), "--list-formats-ext"},
        .env = std::nullopt,
        .stdin_mode = services::Command::Stdin::kNull,
    };
    const auto output = services::run_with_timeout(command, kV4l2ProbeLimit);
    // A run cut at the limit ends by the runner's kill: like any signal, it leaves no exit code.
    const bool timed_out = !output && output.error().code == std::errc::timed_out;
    if (!output && !timed_out) {
        log->debug("camera_info: v4l2-ctl mode probe spawn failed for {}: {}", text::sanitize_for_log(device),
                   output.error().message);
        return std::nullopt;
    }
    // The order matters: after a timeout output holds an error, and its status must not be read.
    if (timed_out || !output->status.success()) {
        const auto code = timed_out ? std::nullopt : output->status.code;
        log->debug("camera_info: v4l2-ctl mode probe failed for {}: status={}", text::sanitize_for_log(device),
                   code ? std::to_string(*code) : std::string("none"));
        return std::nullopt;
    }
    // The listing may hold bytes that are not valid UTF-8, so it is converted first. The modes
    // copy their format names and do not depend on the converted text afterwards.
    return parse_v4l2_modes(text::to_valid_utf8(output->stdout_bytes));
}

bool device_lists_no_capture_modes(std::string_view device) {
    const auto modes = probe_v4l2_modes(device);
    // A failed probe gives false, as it does not show that the device lacks modes.
    return modes && modes->empty();
}

}  // namespace brix::camera
