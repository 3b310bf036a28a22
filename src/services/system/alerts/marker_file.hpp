// The marker files the image's boot scripts and the guidance variant leave for the alerts: a
// file's presence raises its alert, and its text, when it has one, says why. Read only, never
// written; stateless.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace brix::system {

struct MarkerFile {
    // Trimmed and cut to kMarkerTextLimit bytes plus "…"; nothing when the file is empty, blank
    // or cannot be read as text.
    std::optional<std::string> text{};
};

// The most of a marker's text an alert carries, in bytes, before the ellipsis.
inline constexpr std::size_t kMarkerTextLimit = 240;
// The most of a marker read from disk: a marker is a line or two, never a log.
inline constexpr std::size_t kMarkerReadLimit = 4096;

// Nothing when the file's metadata cannot be read (it does not exist or cannot be reached).
std::optional<MarkerFile> read_marker(const std::filesystem::path& path);

// A marker's text as the alert shows it: trimmed, then cut at the last character boundary at or
// before kMarkerTextLimit bytes with "…" added; nothing when blank.
std::optional<std::string> marker_text(std::string_view content);

}  // namespace brix::system
