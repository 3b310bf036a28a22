/*
 * Turns the outcome of one file replacement into success or a sentence that names the failed step,
 * its path and the system's error. platform::write_file does the writing; the code here chooses
 * the mode and the temporary name and words each failure.
 */
#include "services/vpn/key_file.hpp"

#include <fmt/format.h>

#include "platform/file_write.hpp"

namespace brix::vpn {
namespace {

std::string system_error(const std::error_code& error) {
    return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace

std::expected<void, std::string> write_key_file(const std::filesystem::path& key_file, std::string_view key) {
    const auto temporary = key_file.string() + ".tmp";
    // The replacement name is passed bare while `temporary` holds the full path for the messages:
    // for a key_file of /d/k they are "k.tmp" and "/d/k.tmp". Change both together, or the texts
    // name the wrong file.
    const auto written =
        platform::write_file(key_file, key, {.mode = 0600, .replace_through = key_file.filename().string() + ".tmp"});
    if (written) return {};
    const auto& error = written.error().error;
    switch (written.error().step) {
        case platform::WriteStep::kCreate:
            // With the directory absent the create step ends in this error, so it gets its own
            // text with the remedy; other create errors need only the system's words.
            if (error == std::errc::no_such_file_or_directory) {
                return std::unexpected(fmt::format(
                    "open {} failed: {} \u2014 the staging directory {} is missing. It is created at boot by "
                    "/etc/tmpfiles.d/zub.conf; on an upgraded image run `sudo systemd-tmpfiles --create "
                    "/etc/tmpfiles.d/zub.conf` once to materialise it without rebooting.",
                    temporary, system_error(error), key_file.parent_path().string()));
            }
            return std::unexpected(fmt::format("open {} failed: {}", temporary, system_error(error)));
        case platform::WriteStep::kWrite:
            return std::unexpected(fmt::format("write {} failed: {}", temporary, system_error(error)));
        case platform::WriteStep::kSync:
            return std::unexpected(fmt::format("sync {} failed: {}", temporary, system_error(error)));
        // Falls out to the return after the switch, the one message that names both paths.
        case platform::WriteStep::kRename:
            break;
        case platform::WriteStep::kSyncDirectory:
            return std::unexpected(
                fmt::format("sync {} failed: {}", key_file.parent_path().string(), system_error(error)));
    }
    return std::unexpected(
        fmt::format("rename {} -> {} failed: {}", temporary, key_file.string(), system_error(error)));
}

}  // namespace brix::vpn
