/*
 * Handles the record that vouches for the database copy, and the removal of both.
 * DatabaseCopyPlace derives the three paths that the functions share. Reading accepts a copy only
 * when a valid record and the file are both there, and dropping empties the directory but leaves
 * it in place.
 */
#include "services/ota/database_copy.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>

#include "error/errno_text.hpp"
#include "json/record_reader.hpp"
#include "platform/file_write.hpp"
#include "platform/text_file.hpp"

namespace brix::ota {
namespace {

namespace fs = std::filesystem;

// Far above a record's size (a version, a number, a time).
constexpr std::size_t kMaxRecordBytes = 4096;

}  // namespace

// dir is declared before copy and record, so it is initialized first and they can build on it;
// /x/a.db gives /x/update-copy/database.db.
DatabaseCopyPlace::DatabaseCopyPlace(const fs::path& db_path)
    : dir(db_path.parent_path() / "update-copy"), copy(dir / "database.db"), record(dir / "copy.json") {}

std::optional<DatabaseCopy> read_database_copy(const DatabaseCopyPlace& place) {
    const auto text = read_text_prefix(place.record, kMaxRecordBytes + 1);
    if (!text || text->size() > kMaxRecordBytes) return std::nullopt;
    auto copy = json::read_record<DatabaseCopy>(*text, json::UnknownMembers::kIgnore);
    std::error_code ec;
    if (!copy || !fs::is_regular_file(place.copy, ec)) return std::nullopt;
    return std::move(*copy);
}

std::expected<void, std::string> write_database_copy_record(const DatabaseCopyPlace& place, const DatabaseCopy& copy) {
    const auto written =
        platform::write_file(place.record, boost::json::serialize(boost::json::value_from(copy)) + "\n",
                             {.mode = 0600, .replace_through = ".copy.json.new"});
    if (!written)
        return std::unexpected(fmt::format("write {}: {}", place.record.string(), written.error().error.message()));
    return {};
}

std::expected<void, std::string> drop_database_copy(const DatabaseCopyPlace& place) {
    std::error_code ec;
    if (!fs::exists(place.dir, ec)) return {};
    // ENOENT is fine: an earlier drop may have been cut after this step, and the rest still has to
    // go.
    if (::unlink(place.record.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(fmt::format("remove {}: {}", place.record.string(), errno_text()));
    // Makes the record's removal durable before the copy is touched; otherwise a power cut could
    // bring back a record beside a partly removed copy.
    if (auto synced = platform::sync_directory(place.dir); !synced)
        return std::unexpected(fmt::format("sync {}: {}", place.dir.string(), synced.error().message()));
    for (fs::directory_iterator it(place.dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removed;
        fs::remove_all(it->path(), removed);
        if (removed) return std::unexpected(fmt::format("remove {}: {}", it->path().string(), removed.message()));
    }
    // An iteration error also ends the loop, so it is told apart from a finished listing here.
    if (ec) return std::unexpected(fmt::format("read {}: {}", place.dir.string(), ec.message()));
    if (auto synced = platform::sync_directory(place.dir); !synced)
        return std::unexpected(fmt::format("sync {}: {}", place.dir.string(), synced.error().message()));
    return {};
}

}  // namespace brix::ota
