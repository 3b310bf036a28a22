// The copy of the database that an update's trial keeps before its release first migrates it, so
// that a rollback to a release that knows only the older schema gets the database back as it
// was. It lies beside the database (on its file system, so it goes back by one rename), in a
// directory of the server's own:
//
//   update-copy/database.db   the copy: SQLite's online backup, checked, owner-only
//   update-copy/copy.json     {"release","schema","taken_at"}: the release on trial it was kept
//                             for, the schema it has and when it was taken; written last and
//                             removed first, so a copy without it is a cut one and never used
//
// The server keeps it (ota/trial_copy.hpp) and drops it after a restore; the update's root
// program puts it back at a rollback or drops it (ota_apply/database_return.hpp) and drops it at
// a confirmation. Stateless; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

namespace brix::ota {

struct DatabaseCopy {
    std::string release;   // the version of the release on trial
    int schema = 0;        // the database's schema when the copy was taken
    std::string taken_at;  // RFC 3339, UTC
};
BOOST_DESCRIBE_STRUCT(DatabaseCopy, (), (release, schema, taken_at))

// Where the copy of the database at db_path lies.
struct DatabaseCopyPlace {
    std::filesystem::path dir;
    std::filesystem::path copy;
    std::filesystem::path record;

    explicit DatabaseCopyPlace(const std::filesystem::path& db_path);
};

// The record of a whole copy; nothing when there is none (or its record is unreadable).
std::optional<DatabaseCopy> read_database_copy(const DatabaseCopyPlace& place);

// copy.json := the record, synced (the copy must be on disk already).
std::expected<void, std::string> write_database_copy_record(const DatabaseCopyPlace& place, const DatabaseCopy& copy);

// The record first, then everything else in the directory, each step synced. Error: the file
// system's text.
std::expected<void, std::string> drop_database_copy(const DatabaseCopyPlace& place);

}  // namespace brix::ota
