/*
 * Builds the update service's settings from environment variables, files resolved through the
 * given paths, and built-in defaults. The architecture is settled first, because the shape of the
 * manifest URL template depends on it; the template's placeholders are left for a later step to
 * fill. An unusable value never stops the load: it gives way to the next source or to a default,
 * and only the architecture settings log a warning when that happens.
 */
#include "services/ota/ota_settings.hpp"

#include "config/env.hpp"
#include "platform/text_file.hpp"
#include "services/ota/ota_log.hpp"
#include "text/strings.hpp"

#ifndef BRIX_OTA_DEFAULT_BASE_URL
#error "BRIX_OTA_DEFAULT_BASE_URL must be set by the build"
#endif

namespace brix::ota {
namespace {

std::string build_arch() {
#if defined(__aarch64__)
    return "aarch64";
#elif defined(__x86_64__)
    return "x86_64";
#else
#error "unsupported build architecture"
#endif
}

// Tries the environment, then the device's file, then the architecture compiled for. A value that
// is present but unusable is logged and passed over, so a bad override still lets the file decide;
// an absent one is passed over silently.
std::string resolve_arch(const Paths& paths) {
    const auto& log = ota_log();
    if (auto value = config::env_utf8("ZUB_OTA_ARCH")) {
        if (auto arch = normalize_arch(*value)) return *arch;
        log->warn("Ignoring unsupported ZUB_OTA_ARCH={}; falling back to device arch", text::quoted(*value));
    }
    if (auto content = read_text_file(paths.at("/etc/zub/arch"))) {
        if (auto arch = normalize_arch(*content)) return *arch;
        log->warn("Ignoring unsupported /etc/zub/arch={}; falling back to build arch",
                  text::quoted(text::trim(*content)));
    }
    return build_arch();
}

// A complete URL from the environment wins and is returned as given, untrimmed. Otherwise a base
// is joined to a fixed path, its trailing slashes removed so that the join yields exactly one.
std::string manifest_template(const std::string& arch) {
    if (auto url = config::env_utf8("ZUB_OTA_MANIFEST_URL"); url && !text::trim(*url).empty()) return *url;
    std::string base = BRIX_OTA_DEFAULT_BASE_URL;
    if (auto env_base = config::env_utf8("ZUB_OTA_BASE_URL")) {
        auto trimmed = text::trim(*env_base);
        while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
        // A base of nothing but blanks or slashes trims to empty and leaves the built-in one in
        // force.
        if (!trimmed.empty()) base = trimmed;
    }
    while (base.ends_with('/')) base.pop_back();
    // aarch64 is the original target and keeps the shorter path.
    if (arch == "aarch64") return base + "/updates/{variant}/{channel}/manifest.json";
    return base + "/updates/{arch}/{variant}/{channel}/manifest.json";
}

// The channel becomes a segment of the manifest URL, so slashes, dots, braces and blanks are
// refused, as is anything past 32 bytes.
bool valid_channel(std::string_view channel) {
    if (channel.empty() || channel.size() > 32) return false;
    for (char c : channel) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> normalize_arch(std::string_view text) {
    const auto lowered = text::ascii_lower(text::trim(text));
    if (lowered == "arm64" || lowered == "aarch64") return "aarch64";
    if (lowered == "amd64" || lowered == "x86_64") return "x86_64";
    return std::nullopt;
}

OtaSettings OtaSettings::from_env(const Paths& paths) {
    OtaSettings s;
    if (auto flag = config::env_utf8("ZUB_OTA_ENABLED")) {
        // Only these four exact spellings switch updates off; "FALSE", for instance, leaves them
        // on.
        s.enabled = !(*flag == "0" || *flag == "no" || *flag == "off" || *flag == "false");
    }
    s.variant = read_text_file(paths.at("/etc/zub/variant"))
                    .transform([](const std::string& v) { return std::string(text::trim(v)); })
                    .value_or("standard");
    s.arch = resolve_arch(paths);
    s.manifest_url_template = manifest_template(s.arch);
    s.channel = "stable";
    if (auto channel = config::env_utf8("ZUB_OTA_CHANNEL")) {
        // A channel that fails the check is dropped without a log line, and "stable" stays.
        if (auto trimmed = text::trim(*channel); valid_channel(trimmed)) s.channel = trimmed;
    }
    s.current_version = read_text_file(paths.at("/etc/zub/version"))
                            .transform([](const std::string& v) { return std::string(text::trim(v)); })
                            .value_or("");
    if (auto interval = config::env_utf8("ZUB_OTA_INTERVAL_SECS")) {
        if (auto secs = text::parse_unsigned(*interval)) s.poll_interval_secs = *secs;
    }
    s.updates_dir = paths.at("/var/lib/brix/updates");
    s.uptime_file = paths.at("/proc/uptime");
    if (auto grace = config::env_utf8("ZUB_OTA_BOOT_GRACE_SECS"))
        s.boot_grace_secs = text::parse_unsigned(*grace).value_or(300);
    // With 512 the bound is 512 << 20 = 536870912 bytes; 2^44 - 1 is the largest count that shifts
    // without losing high bits. Unparsable text keeps the default.
    if (auto megabytes = config::env_utf8("ZUB_OTA_MAX_BUNDLE_MB")) {
        // Saturates rather than wraps for absurd values.
        if (auto mb = text::parse_unsigned(*megabytes))
            s.max_bundle_bytes = *mb > (UINT64_MAX >> 20) ? UINT64_MAX : *mb << 20;
    }
    s.version_file = paths.at("/etc/zub/version");
    s.paths = paths;
    s.installed_binary = paths.at("/usr/local/bin/brix-server");
    return s;
}

}  // namespace brix::ota
