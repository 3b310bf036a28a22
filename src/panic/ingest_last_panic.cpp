/*
 * Passes the fatal-error lines left by an earlier run to the application logger, one entry for
 * each line that is not blank.
 */
#include "panic/ingest_last_panic.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "platform/text_file.hpp"
#include "text/strings.hpp"

namespace brix::panic {
void ingest_last_panic(const std::filesystem::path& data_dir, app_log::AppLogger& logger) {
    const auto records = data_dir / kRecordFileName;
    const auto ingest = data_dir / kIngestFileName;
    // Moved first, so records written by this run start a fresh file.
    std::error_code ec;
    std::filesystem::rename(records, ingest, ec);
    // With no record file the rename fails, and there is nothing to log.
    if (ec) return;

    if (auto content = read_text_file(ingest)) {
        std::string_view rest = *content;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            // Only a carriage return before a line feed is dropped: "a\r\nb\r" logs "a", then
            // "b\r".
            if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            if (!text::trim(line).empty()) logger.log("error", "panic", line);
        }
    }
    std::filesystem::remove(ingest, ec);
}

}  // namespace brix::panic
