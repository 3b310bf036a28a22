/*
 * Finds one CPU temperature by trying two kernel sources in an order set by the architecture, the
 * second only when the first gives nothing. Both sources read their files through
 * read_millidegrees, so an implausible value counts as no reading and the search goes on. Within
 * hwmon, the sensor labels decide which of several readings wins.
 */
#include "device/cpu_temperature.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "device/arch.hpp"
#include "platform/directory_names.hpp"
#include "platform/text_file.hpp"
#include "text/parse_number.hpp"
#include "text/strings.hpp"

namespace brix::device {
namespace {

constexpr std::array<std::string_view, 4> kCpuChips = {"k10temp", "coretemp", "cpu_thermal", "x86_pkg_temp"};

std::optional<float> read_millidegrees(const std::filesystem::path& path) {
    const auto content = read_text_file(path);
    if (!content) return std::nullopt;
    return parse_millidegrees(*content);
}

// Lower is better, and the label must already be lower case. The tests run from most to least
// specific, so "cpu package" ranks 0 although it also contains "cpu".
int label_rank(std::string_view label) {
    const auto has = [label](std::string_view word) { return label.find(word) != std::string_view::npos; };
    if (has("package")) return 0;
    if (has("tctl") || has("tdie")) return 1;
    if (has("core 0") || has("cpu")) return 2;
    return 3;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::optional<float> parse_millidegrees(std::string_view text) {
    const auto value = text::parse_float<float>(text::trim(text));
    if (!value) return std::nullopt;
    const float degrees = *value / 1000.0f;
    // "45000" gives 45 and passes; "200000" gives 200 and is dropped. NaN needs the separate test
    // because it compares false against both bounds.
    if (!std::isfinite(degrees) || degrees < -40.0f || degrees > 150.0f) return std::nullopt;
    return degrees;
}

std::optional<float> thermal_zone_temperature(const Paths& paths) {
    return read_millidegrees(paths.at("/sys/class/thermal/thermal_zone0/temp"));
}

std::optional<float> hwmon_cpu_temperature(const Paths& paths) {
    const auto root = paths.at("/sys/class/hwmon");
    const auto entries = directory_names(root);
    if (!entries) return std::nullopt;
    std::optional<float> best;
    int best_rank = 0;
    for (const auto& entry : *entries) {
        const auto dir = root / entry;
        const auto chip = read_text_file(dir / "name");
        if (!chip) continue;
        if (std::ranges::find(kCpuChips, text::ascii_lower(text::trim(*chip))) == kCpuChips.end()) continue;
        const auto files = directory_names(dir);
        if (!files) continue;
        for (const auto& file : *files) {
            if (!file.starts_with("temp") || !file.ends_with("_input")) continue;
            const auto value = read_millidegrees(dir / file);
            if (!value) continue;
            const auto label = read_text_file(dir / replace_all(file, "_input", "_label"));
            // For temp1_input the label is in temp1_label. A sensor without one gets an empty
            // label and rank 3, so it still counts when nothing better exists.
            const int rank = label_rank(text::ascii_lower(text::trim(label.value_or(""))));
            // The best rank is kept across all chips, and the strict comparison lets the first
            // sensor found win among equals.
            if (!best || rank < best_rank) {
                best = value;
                best_rank = rank;
            }
        }
    }
    return best;
}

std::optional<float> cpu_temperature(const Paths& paths) {
    // A device that declares no architecture is treated as x86-64 here, so hwmon is asked first.
    const auto arch = text::ascii_lower(text::trim(platform_arch(paths).value_or("x86_64")));
    if (arch == "amd64" || arch == "x86_64") {
        if (auto value = hwmon_cpu_temperature(paths)) return value;
        return thermal_zone_temperature(paths);
    }
    if (auto value = thermal_zone_temperature(paths)) return value;
    return hwmon_cpu_temperature(paths);
}

}  // namespace brix::device
