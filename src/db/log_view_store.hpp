// Pages of the application log (system_logs) and the audit log (audit_log), newest first, with
// the number of rows that match. Each page and its count are read in one read transaction on a
// read-only connection of their own: they agree with each other, and neither the log writer nor
// the shared connection waits for them. Any thread; blocking.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"

namespace brix::db {

struct LogLine {
    std::string created_at;
    std::string level;
    std::string message;
    std::string source;
};

struct LogPage {
    std::vector<LogLine> lines;
    std::uint32_t total = 0;  // lines of the level (all lines without one)
};

struct AuditEvent {
    std::string action;
    std::string actor;
    std::optional<std::string> ip;
    std::optional<std::string> target;
    std::string ts;
};

struct AuditPage {
    std::vector<AuditEvent> events;
    std::uint32_t total = 0;  // every row
};

// Rows stored in the same second come newest insertion first, so consecutive pages neither
// repeat nor skip one. Text that is not valid UTF-8 is repaired (U+FFFD). A database error, or a
// count beyond 32 bits, is its text.
std::expected<LogPage, std::string> read_log_page(const Database& database, std::optional<std::string_view> level,
                                                  std::uint32_t limit, std::uint32_t offset);
std::expected<AuditPage, std::string> read_audit_page(const Database& database, std::uint32_t limit,
                                                      std::uint32_t offset);

}  // namespace brix::db
