/*
 * Writes one audit row on the calling thread, repairing its texts to valid UTF-8 on the way. The
 * target and the timestamp are prepared before the connection is locked, and a SQLite exception
 * ends in a warning, so the caller gets no sign of a lost row.
 */
#include "audit/audit_log.hpp"

#include <string>

#include <SQLiteCpp/Statement.h>

#include "clock/rfc3339.hpp"
#include "db/bind_optional.hpp"
#include "logger/process_log.hpp"
#include "text/utf8.hpp"

namespace brix::audit {
namespace {

// An absent text stays absent, so bind_optional can tell it from an empty one.
std::optional<std::string> valid_text(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return text::to_valid_utf8(*text);
}

}  // namespace

void record(Database& database, std::string_view actor, std::string_view action, std::optional<std::string_view> target,
            std::optional<std::string_view> ip, const Clock& clock) {
    auto stored_target = valid_text(target);
    // The cut follows the repair, which can change the length; a 600-byte target ends at 512 bytes
    // or just below, where a character ends.
    if (stored_target) stored_target->resize(text::truncate_on_char_boundary(*stored_target, kMaxTargetBytes).size());
    const auto ts = format_rfc3339_utc(clock.system_now());

    auto db = database.lock();
    try {
        SQLite::Statement insert(*db,
                                 "INSERT INTO audit_log (ts, actor, action, target, ip) VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.bind(1, ts);
        // bind copies the text, so this temporary need not live until exec.
        insert.bind(2, text::to_valid_utf8(actor));
        insert.bind(3, text::to_valid_utf8(action));
        db::bind_optional(insert, 4, stored_target);
        db::bind_optional(insert, 5, valid_text(ip));
        insert.exec();
    } catch (const SQLite::Exception& e) {
        log::target("brix_server::audit")->warn("audit: write failed (action={}): {}", action, e.what());
    }
}

}  // namespace brix::audit
