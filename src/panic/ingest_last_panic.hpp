// At start, the fatal-error records of the previous run go into the application log (level
// error, source panic), where operators see them, and the record file is removed.
#pragma once

#include <filesystem>

#include "app_log/app_logger.hpp"

namespace brix::panic {

inline constexpr std::string_view kRecordFileName = "last_panic.log";
inline constexpr std::string_view kIngestFileName = "last_panic.log.ingest";

// Moves last_panic.log aside, queues one application-log line per non-blank record and removes
// the moved file. A missing or unreadable file is silently skipped.
void ingest_last_panic(const std::filesystem::path& data_dir, app_log::AppLogger& logger);

}  // namespace brix::panic
