/*
 * Scans the directory once into entries, sorts them newest first, sums over all of them and only
 * then copies out the requested slice, so the totals are the same for each page. Nothing is cached
 * between calls. An error while listing or reading an entry shortens or zeroes the result and is
 * not reported.
 */
#include "services/backup/backup_listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "services/backup/backup_space.hpp"
#include "text/utf8.hpp"

namespace brix::backup {
namespace {

namespace fs = std::filesystem;

struct Entry {
    ListedBackup backup;
    struct timespec modified {};
};

bool newer(const Entry& a, const Entry& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    return a.modified.tv_nsec > b.modified.tv_nsec;
}

std::vector<Entry> entries_newest_first(const fs::path& dir) {
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().native();
        // A name that is not valid UTF-8 is left out of the page and of the totals alike.
        if (!text::is_valid_utf8(name) || name.size() < 3 || !name.ends_with(".db")) continue;
        Entry entry{.backup = {.name = std::move(name)}};
        struct stat info {};
        // A symbolic link is listed with its own size and time, not its target's.
        if (::lstat(it->path().c_str(), &info) == 0) {
            entry.backup.size = static_cast<std::uint64_t>(info.st_size);
            entry.modified = info.st_mtim;
        }
        entries.push_back(std::move(entry));
    }
    std::ranges::stable_sort(entries, newer);
    return entries;
}

}  // namespace

BackupListing list_backup_page(const fs::path& dir, std::size_t offset, std::size_t limit) {
    const auto entries = entries_newest_first(dir);
    BackupListing listing;
    listing.total = entries.size();
    listing.disk = storage_usage(dir);
    std::optional<std::int64_t> oldest;
    for (const auto& entry : entries) {
        listing.total_size_bytes += entry.backup.size;
        if (!oldest || entry.modified.tv_sec < *oldest) oldest = entry.modified.tv_sec;
    }
    if (oldest && *oldest >= 0) listing.oldest_unix = oldest;
    const auto first = std::min(offset, entries.size());
    // With 25 entries, offset 20 and limit 10 give entries 20 to 24; offset 30 gives an empty
    // page.
    const auto last = std::min(offset + limit, entries.size());
    for (auto at = first; at < last; ++at) listing.page.push_back(entries[at].backup);
    return listing;
}

}  // namespace brix::backup
