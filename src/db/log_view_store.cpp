/*
 * Reads one page of a log table together with the number of rows it was cut from. Both readers
 * take the same path: a connection of their own, a transaction, the count, the page query, a copy
 * of each row into the result struct, a commit. Text columns pass through the repair helpers on
 * the way. An exception from SQLite or from the count's range check becomes the error text, so a
 * caller gets a whole page or none.
 */
#include "db/log_view_store.hpp"

#include <limits>
#include <stdexcept>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include "text/utf8.hpp"

namespace brix::db {
namespace {

std::string repaired_text(SQLite::Statement& row, int index) {
    return text::to_valid_utf8(row.getColumn(index).getString());
}

// NULL is tested first because getString() would turn it into empty text, and the caller could no
// longer tell a missing value from an empty one.
std::optional<std::string> repaired_optional_text(SQLite::Statement& row, int index) {
    if (row.isColumnNull(index)) return std::nullopt;
    return repaired_text(row, index);
}

// The count of a one-row COUNT(*) statement, refused beyond what the answer's 32 bits hold.
std::uint32_t count_of(SQLite::Statement& count) {
    if (!count.executeStep()) throw std::runtime_error("count returned no row");
    const auto value = count.getColumn(0).getInt64();
    // Checked before the cast, which would wrap silently: 4294967296 would come out as 0.
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error(fmt::format("count {} does not fit 32 bits", value));
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::expected<LogPage, std::string> read_log_page(const Database& database, std::optional<std::string_view> level,
                                                  std::uint32_t limit, std::uint32_t offset) {
    try {
        auto reader = database.open_reader();
        // Declared after the connection, so when an exception unwinds, the rollback runs while the
        // connection still exists.
        SQLite::Transaction snapshot(reader);
        LogPage page;
        if (level) {
            SQLite::Statement count(reader, "SELECT COUNT(*) FROM system_logs WHERE level = ?1");
            count.bind(1, std::string(*level));
            page.total = count_of(count);
        } else {
            SQLite::Statement count(reader, "SELECT COUNT(*) FROM system_logs");
            page.total = count_of(count);
        }
        SQLite::Statement rows(reader, level ? "SELECT level, source, message, created_at FROM system_logs "
                                               "WHERE level = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2 OFFSET ?3"
                                             : "SELECT level, source, message, created_at FROM system_logs "
                                               "ORDER BY created_at DESC, id DESC LIMIT ?1 OFFSET ?2");
        // The numbering shifts with the filter: level, limit, offset are 1, 2, 3 with a level;
        // limit and offset are 1 and 2 without one.
        int next = 1;
        if (level) rows.bind(next++, std::string(*level));
        rows.bind(next++, static_cast<std::int64_t>(limit));
        rows.bind(next, static_cast<std::int64_t>(offset));
        while (rows.executeStep()) {
            // The indexes follow the SELECT list while the fields follow the struct's declaration
            // order, so a change to either must be matched here.
            page.lines.push_back({.created_at = repaired_text(rows, 3),
                                  .level = repaired_text(rows, 0),
                                  .message = repaired_text(rows, 2),
                                  .source = repaired_text(rows, 1)});
        }
        // Nothing was written; this only ends the read. An offset past the last row arrives here
        // with no lines but the full total.
        snapshot.commit();
        return page;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<AuditPage, std::string> read_audit_page(const Database& database, std::uint32_t limit,
                                                      std::uint32_t offset) {
    try {
        auto reader = database.open_reader();
        SQLite::Transaction snapshot(reader);
        AuditPage page;
        SQLite::Statement count(reader, "SELECT COUNT(*) FROM audit_log");
        page.total = count_of(count);
        SQLite::Statement rows(reader,
                               "SELECT ts, actor, action, target, ip FROM audit_log "
                               "ORDER BY ts DESC, id DESC LIMIT ?1 OFFSET ?2");
        rows.bind(1, static_cast<std::int64_t>(limit));
        rows.bind(2, static_cast<std::int64_t>(offset));
        while (rows.executeStep()) {
            // A NULL actor would read as empty text, while ip and target stay absent.
            page.events.push_back({.action = repaired_text(rows, 2),
                                   .actor = repaired_text(rows, 1),
                                   .ip = repaired_optional_text(rows, 4),
                                   .target = repaired_optional_text(rows, 3),
                                   .ts = repaired_text(rows, 0)});
        }
        snapshot.commit();
        return page;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace brix::db
