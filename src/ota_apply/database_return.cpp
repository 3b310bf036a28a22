/*
 * Decides whether a rollback needs the database copy and, if so, moves it over the live file.
 * settle_copy() first drops a copy kept for another release, then folds the live WAL and compares
 * the live schema with what the target release knows. Only a database that is too new is replaced:
 * the lost rows are counted and announced while both files still exist, then put_back() does the
 * move. The order matters throughout, since the rename destroys the only source of the trial's
 * counts.
 */
#include "ota_apply/database_return.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <map>
#include <optional>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/schema_version.hpp"
#include "error/errno_text.hpp"
#include "ota_apply/release_schema.hpp"
#include "platform/file_write.hpp"
#include "platform/unique_fd.hpp"
#include "services/ota/database_copy.hpp"

namespace brix::ota_apply {
namespace {

namespace fs = std::filesystem;
using RowCounts = std::map<std::string, std::int64_t>;

// The rows of each table but the migration runner's own; nothing when a count fails.
std::optional<RowCounts> row_counts(SQLite::Database& db) {
    try {
        // The names are collected before any count runs. SQLite's own tables carry the sqlite_
        // prefix and are left out, as they hold no rows an operator would miss.
        std::vector<std::string> tables;
        SQLite::Statement names(db,
                                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                "AND name <> 'schema_version'");
        while (names.executeStep()) tables.push_back(names.getColumn(0).getString());
        RowCounts counts;
        for (const auto& table : tables)
            counts[table] = db.execAndGet("SELECT count(*) FROM \"" + table + "\"").getInt64();
        return counts;
    } catch (const SQLite::Exception&) {
        return std::nullopt;
    }
}

// What is read from the live file before it can be replaced: the schema decides whether the copy
// is needed, and the rows serve only the message. A failed count therefore does not stop a return.
struct LiveDatabase {
    int schema = 0;
    std::optional<RowCounts> rows;
};

// The database as the trial left it, its WAL folded into the file and removed, so that nothing
// of it can be replayed onto the copy once that is in place.
std::expected<LiveDatabase, std::string> settle_live(const fs::path& db_path) {
    try {
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        LiveDatabase live{.schema = db::applied_schema(db).value_or(0), .rows = row_counts(db)};
        SQLite::Statement checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        if (checkpoint.executeStep() && checkpoint.getColumn(0).getInt() != 0)
            return std::unexpected(std::string("the database is busy"));
        return live;
    } catch (const SQLite::Exception& e) {
        return std::unexpected(fmt::format("open {}: {}", db_path.string(), e.what()));
    }
}

std::optional<RowCounts> copy_rows(const fs::path& copy) {
    try {
        // Read where it lies, with no journal file made beside it.
        SQLite::Database db("file:" + copy.string() + "?immutable=1", SQLite::OPEN_READONLY | SQLite::OPEN_URI);
        return row_counts(db);
    } catch (const SQLite::Exception&) {
        return std::nullopt;
    }
}

// Compares counts table by table and adds up only the growth. With live counts a=12, b=3 and copy
// counts a=10, b=5, table a gives 2 and b is skipped, so the text says that 2 rows are lost (a 2).
// Rows changed in place do not show in a count.
std::string lost_rows(const std::optional<RowCounts>& live, const std::optional<RowCounts>& copy) {
    if (!live || !copy) return "the rows written during the trial could not be counted";
    std::int64_t total = 0;
    std::string tables;
    for (const auto& [table, rows] : *live) {
        // A table the copy lacks was created during the trial, so all its rows count as new.
        const auto before = copy->contains(table) ? copy->at(table) : 0;
        if (rows <= before) continue;
        total += rows - before;
        tables += fmt::format("{}{} {}", tables.empty() ? "" : ", ", table, rows - before);
    }
    if (total == 0) return "the trial added no rows";
    return fmt::format("the {} {} written during the trial {} lost ({})", total, total == 1 ? "row" : "rows",
                       total == 1 ? "is" : "are", tables);
}

// The copy with the live file's owner and mode, on disk.
std::expected<void, std::string> take_live_ownership(const fs::path& copy, const fs::path& db_path) {
    struct stat live {};
    if (::stat(db_path.c_str(), &live) != 0)
        return std::unexpected(fmt::format("stat {}: {}", db_path.string(), errno_text()));
    // O_NOFOLLOW makes the open fail when the copy's path is a symbolic link, so the owner and
    // mode of some other file are not changed through it. The later calls use this descriptor and
    // so act on the file that was opened.
    const platform::UniqueFd fd(::open(copy.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat own {};
    if (!fd || ::fstat(fd.get(), &own) != 0)
        return std::unexpected(fmt::format("open {}: {}", copy.string(), errno_text()));
    // Changed only where they differ: the server made the copy as the live file's owner.
    if ((own.st_uid != live.st_uid || own.st_gid != live.st_gid) && ::fchown(fd.get(), live.st_uid, live.st_gid) != 0)
        return std::unexpected(fmt::format("chown {}: {}", copy.string(), errno_text()));
    // The mode comes after the owner because a change of owner can clear the set-id bits. The mask
    // 07777 keeps the permission bits and leaves out the file type.
    if ((own.st_mode & 07777) != (live.st_mode & 07777) && ::fchmod(fd.get(), live.st_mode & 07777) != 0)
        return std::unexpected(fmt::format("chmod {}: {}", copy.string(), errno_text()));
    // The content and attributes must be on disk before the rename gives this file the database's
    // name.
    if (::fsync(fd.get()) != 0) return std::unexpected(fmt::format("sync {}: {}", copy.string(), errno_text()));
    return {};
}

std::expected<void, std::string> synced(const fs::path& dir) {
    if (auto done = platform::sync_directory(dir); !done)
        return std::unexpected(fmt::format("sync {}: {}", dir.string(), done.error().message()));
    return {};
}

// Ownership comes first, so the file already suits the server when it takes the database's name.
// Each stage is synced before the next begins, and the named steps mark the points between them.
std::expected<void, std::string> put_back(const DatabaseReturn& request, const ota::DatabaseCopyPlace& place) {
    const auto step = [&](std::string_view name) {
        if (request.before_step) request.before_step(name);
    };
    if (auto owned = take_live_ownership(place.copy, request.db_path); !owned) return owned;
    step("owned");
    // The rename replaces the live file in one step: the path names either the trial's database or
    // the copy, with no moment without a file.
    if (::rename(place.copy.c_str(), request.db_path.c_str()) != 0)
        return std::unexpected(
            fmt::format("rename {} to {}: {}", place.copy.string(), request.db_path.string(), errno_text()));
    if (auto done = synced(request.db_path.parent_path()); !done) return done;
    step("renamed");
    // SQLite finds a log and its shared memory by the database's name plus these suffixes, so any
    // left over belong to the replaced file and must not be paired with the copy. ENOENT is fine:
    // closing the last connection normally removes them.
    for (const char* suffix : {"-wal", "-shm"}) {
        const auto companion = request.db_path.string() + suffix;
        if (::unlink(companion.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(fmt::format("remove {}: {}", companion, errno_text()));
    }
    if (auto done = synced(request.db_path.parent_path()); !done) return done;
    step("cleaned");
    return {};
}

std::string settle_copy(const DatabaseReturn& request) {
    const ota::DatabaseCopyPlace place(request.db_path);
    const auto copy = ota::read_database_copy(place);
    // A failed drop is only reported, as it does not change which database is in place.
    const auto drop = [&] {
        if (auto dropped = ota::drop_database_copy(place); !dropped)
            fmt::print(stderr, "zub-ota-apply: could not drop the database copy: {}\n", dropped.error());
    };
    // Kept for another release (its rollback was an older root program's): not this trial's state.
    if (!copy || copy->release != request.trial_release) {
        drop();
        return "";
    }
    // A target without a readable `schema` counts as knowing the copy's. If the target knows 7, a
    // live schema of 9 brings the copy back, while 7 or lower keeps the live database and drops
    // the copy.
    const int knows = release_schema(request.target).value_or(copy->schema);
    const auto live = settle_live(request.db_path);
    // The copy is not dropped on this path, nor when put_back() fails, so a later attempt can
    // still find it if it was not yet moved.
    if (!live) return "the database copy could not be put back: " + live.error();
    if (live->schema <= knows) {
        drop();
        return "";
    }
    // Both files are counted now, because after put_back() the trial's file has lost its name and
    // the copy has taken its place.
    const auto lost = lost_rows(live->rows, copy_rows(place.copy));
    auto said = fmt::format("the database went back to its copy of {} at schema {} (the trial had taken it to {}); {}",
                            copy->taken_at, copy->schema, live->schema, lost);
    if (request.before_step) request.before_step("counted");
    // The message goes out before the first change to either file's name, so the caller can store
    // it even if the process ends during the move.
    if (request.before_return) request.before_return(said);
    if (auto returned = put_back(request, place); !returned)
        return "the database copy could not be put back: " + returned.error();
    drop();
    return said;
}

}  // namespace

std::string return_database_copy(const DatabaseReturn& request) {
    auto said = settle_copy(request);
    if (!said.empty()) fmt::print("zub-ota-apply: {}\n", said);
    return said;
}

}  // namespace brix::ota_apply
