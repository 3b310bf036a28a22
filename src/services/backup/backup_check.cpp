/*
 * Decides whether a staged database file may be restored, and lists the accounts of a database
 * copy whose passwords cannot be used. check_backup opens the file read-only and runs one check
 * after another; the first failure ends it with a text for the caller, and success gives the
 * backup's schema version. SQLite's exceptions become texts inside the checks, while
 * accounts_without_usable_password lets them through to its caller.
 */
#include "services/backup/backup_check.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "auth/password_hash.hpp"
#include "db/migration.hpp"
#include "error/errno_text.hpp"
#include "platform/unique_fd.hpp"
#include "services/backup/backup_schema.hpp"
#include "services/backup/sqlite_backup.hpp"

namespace brix::backup {
namespace {

constexpr int kOldestVersion = 1;
// The database header's text-encoding field, and its value for UTF-8: the encoding every
// database of this system has.
constexpr off_t kTextEncodingOffset = 56;
constexpr std::uint32_t kUtf8 = 1;

using Checked = std::expected<void, std::string>;

std::expected<int, std::string> read_version(SQLite::Database& db) {
    try {
        // SQLite opens files lazily, so this is the first real read, and a file that is no
        // database fails here and not at the open. A file of zero bytes counts as an empty
        // database, gets past this and is refused for the missing table.
        db.execAndGet("PRAGMA schema_version;");
    } catch (const SQLite::Exception& e) {
        return std::unexpected(std::string("Backup header unreadable: ") + e.what());
    }
    bool has_versions = false;
    try {
        // A lookup that throws leaves has_versions false, so it is reported as a missing table.
        has_versions = SQLite::Statement(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='schema_version'")
                           .executeStep();
    } catch (const SQLite::Exception&) {
    }
    if (!has_versions) return std::unexpected("Backup is missing schema_version table; refusing to restore");
    int version = 0;
    try {
        // MAX over an empty table is NULL, which becomes 0 and is then refused as older than
        // version 1.
        version = db.execAndGet("SELECT COALESCE(MAX(version), 0) FROM schema_version").getInt();
    } catch (const SQLite::Exception& e) {
        return std::unexpected(std::string("Cannot read schema_version: ") + e.what());
    }
    // Relies on the migration list being non-empty with its newest entry last.
    const int newest = db::migrations().back().version;
    if (version < kOldestVersion) {
        return std::unexpected(
            fmt::format("Backup schema version {} is older than minimum supported {}", version, kOldestVersion));
    }
    if (version > newest) {
        return std::unexpected(
            fmt::format("Backup schema version {} is newer than this binary supports (max {}). This backup was "
                        "taken on a newer brix-server; upgrade the binary before restoring.",
                        version, newest));
    }
    return version;
}

Checked check_integrity(SQLite::Database& db) {
    if (auto problem = sqlite_backup::quick_check_problem(db))
        return std::unexpected("Backup integrity check failed: " + *problem);
    return {};
}

Checked check_foreign_keys(SQLite::Database& db) {
    try {
        db.exec("PRAGMA foreign_keys=ON;");
    } catch (const SQLite::Exception& e) {
        return std::unexpected(std::string("FK-check enable failed: ") + e.what());
    }
    // Optional so that it can be built inside the try and still be alive below, where the message
    // reads the table's name from the current row.
    std::optional<SQLite::Statement> check;
    try {
        check.emplace(db, "PRAGMA foreign_key_check");
    } catch (const SQLite::Exception& e) {
        return std::unexpected(std::string("FK-check prepare failed: ") + e.what());
    }
    bool violation = false;
    try {
        violation = check->executeStep();
    } catch (const SQLite::Exception& e) {
        return std::unexpected(std::string("FK-check row failed: ") + e.what());
    }
    if (violation) {
        return std::unexpected(fmt::format("Backup FK-integrity violation in table '{}'; refusing to restore",
                                           shown_name(check->getColumn(0).getString())));
    }
    return {};
}

// The reference is the schema of the backup's own version, not of the newest one, so an older
// backup passes when it looks as its version should. A reference that cannot be built, or a schema
// that cannot be read, is refused as a mismatch too.
Checked check_schema(SQLite::Database& db, int version) {
    const auto mismatch = [&](std::string_view difference) {
        return std::unexpected(fmt::format("Backup schema does not match version {}: {}", version, difference));
    };
    const auto expected = reference_schema(version);
    if (!expected) return mismatch("no reference: " + expected.error());
    const auto found = read_schema(db);
    if (!found) return mismatch(found.error());
    if (auto difference = first_difference(*found, *expected)) return mismatch(*difference);
    return {};
}

// The header's own field, not PRAGMA encoding, which reads any unknown value as UTF-8: the live
// connection would refuse that file once its pages are written.
Checked check_text_encoding(const std::filesystem::path& staged) {
    std::array<unsigned char, 4> field{};
    const platform::UniqueFd file(::open(staged.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file ||
        ::pread(file.get(), field.data(), field.size(), kTextEncodingOffset) != static_cast<ssize_t>(field.size())) {
        return std::unexpected(std::string("Backup header unreadable: ") + errno_text());
    }
    // The header stores the number with its highest byte first: 0, 0, 0, 1 makes 1 and passes, 0,
    // 0, 0, 2 makes 2 and is refused. Widening each byte before the shift keeps the arithmetic
    // unsigned.
    const std::uint32_t encoding = std::uint32_t{field[0]} << 24 | std::uint32_t{field[1]} << 16 |
                                   std::uint32_t{field[2]} << 8 | std::uint32_t{field[3]};
    if (encoding != kUtf8) return std::unexpected(fmt::format("Backup text encoding {} is not UTF-8", encoding));
    return {};
}

// Only an exact match passes: a backup with pages of 4096 bytes is refused for a live database
// with 8192, though SQLite supports both.
Checked check_page_size(SQLite::Database& db, int live_page_size) {
    int page_size = 0;
    try {
        page_size = db.execAndGet("PRAGMA page_size;").getInt();
    } catch (const SQLite::Exception& e) {
        return std::unexpected(std::string("Backup page size unreadable: ") + e.what());
    }
    if (page_size != live_page_size) {
        return std::unexpected(
            fmt::format("Backup page size {} does not match the database's page size {}", page_size, live_page_size));
    }
    return {};
}

}  // namespace

std::expected<int, std::string> check_backup(const std::filesystem::path& staged, int live_page_size) {
    std::optional<SQLite::Database> db;
    try {
        // Read-only means a missing file is an error and is not created. NOMUTEX drops SQLite's
        // own locking of the connection, which suits it because it never leaves this call.
        db.emplace(staged, SQLite::OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        // Nothing the file defines runs functions while it is read.
        db->exec("PRAGMA trusted_schema=OFF;");
    } catch (const SQLite::Exception& e) {
        return std::unexpected(std::string("Backup is not a valid SQLite database: ") + e.what());
    }
    // The version comes first because check_schema needs it, and because a file of the wrong kind
    // is then turned away before its contents are checked.
    const auto version = read_version(*db);
    if (!version) return version;
    if (auto checked = check_integrity(*db); !checked) return std::unexpected(checked.error());
    if (auto checked = check_foreign_keys(*db); !checked) return std::unexpected(checked.error());
    if (auto checked = check_schema(*db, *version); !checked) return std::unexpected(checked.error());
    if (auto checked = check_page_size(*db, live_page_size); !checked) return std::unexpected(checked.error());
    if (auto checked = check_text_encoding(staged); !checked) return std::unexpected(checked.error());
    return version;
}

// Returns the names in username order; an empty list means every account has a usable hash.
std::vector<std::string> accounts_without_usable_password(SQLite::Database& copy) {
    SQLite::Statement rows(copy, "SELECT username, password_hash FROM users ORDER BY username");
    std::vector<std::string> names;
    while (rows.executeStep()) {
        const auto hash = rows.getColumn(1);
        // The type is tested first, so a NULL or a blob counts as unusable without being converted
        // to text.
        if (!hash.isText() || !auth::is_usable_password_hash(hash.getString())) names.push_back(rows.getColumn(0));
    }
    return names;
}

}  // namespace brix::backup
