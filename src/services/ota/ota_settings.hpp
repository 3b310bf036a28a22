// What the update service is created from: read once at start-up from the environment and the
// image's files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace brix::ota {

// "arm64"/"aarch64" → "aarch64", "amd64"/"x86_64" → "x86_64" (trimmed, any case); else nothing.
std::optional<std::string> normalize_arch(std::string_view text);

struct OtaSettings {
    bool enabled = true;
    std::string variant;
    std::string arch;
    std::string manifest_url_template;  // still holds {arch}, {variant} and {channel}
    std::string channel;
    std::string current_version;
    // ZUB_OTA_INTERVAL_SECS as given, up to 2^64 - 1 (0: poll about every second).
    std::uint64_t poll_interval_secs = 3600;
    std::filesystem::path updates_dir;
    std::filesystem::path uptime_file;
    // Installs wait this long after boot (ZUB_OTA_BOOT_GRACE_SECS, default 300; 0: no wait).
    std::uint64_t boot_grace_secs = 300;
    // The largest bundle downloaded (ZUB_OTA_MAX_BUNDLE_MB, in MiB, default 512).
    std::uint64_t max_bundle_bytes = 512ULL << 20;
    std::filesystem::path version_file;
    // The installed server: the apply program checks staged updates with it and replaces it.
    std::filesystem::path installed_binary;
    // The device tree the update's privileged programs are found in.
    Paths paths = Paths();

    // Logs the two "Ignoring unsupported ..." warnings when an architecture setting is unusable.
    static OtaSettings from_env(const Paths& paths);
};

}  // namespace brix::ota
