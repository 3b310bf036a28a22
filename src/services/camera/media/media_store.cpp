/*
 * Lists and deletes recordings and snapshots straight from their two directories, with no index or
 * cache, so each call sees the disk as it is. Listings combine file metadata with what a
 * recording's sidecar adds. Deletions of both kinds go through one sequence of checks on name,
 * link and resolved location, and a recording's companions follow only once the recording itself
 * is gone. The store keeps just the two paths; which recording is active comes from the caller on
 * each call.
 */
#include "services/camera/media/media_store.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <boost/json/value.hpp>

#include "clock/rfc3339.hpp"
#include "json/parse_unique.hpp"
#include "platform/path_inside.hpp"
#include "platform/text_file.hpp"
#include "services/camera/camera_log.hpp"
#include "services/camera/media/recording.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/utf8.hpp"

namespace brix::camera {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCompanionSuffixBytes = 10;  // ".meta.json" and ".thumb.jpg"

// The words of one directory's deletion answers.
struct DeleteTexts {
    std::string_view extension;
    std::string_view not_found;
    std::string_view invalid_file;
    std::string_view resolve_failed;
    std::string_view delete_failed;
};

constexpr DeleteTexts kRecordingTexts{".mkv", "Recording not found", "Invalid recording file",
                                      "Failed to resolve recordings dir: ", "Failed to delete recording: "};
constexpr DeleteTexts kSnapshotTexts{".jpg", "Snapshot not found", "Invalid snapshot file",
                                     "Failed to resolve snapshots dir: ", "Failed to delete snapshot: "};

std::unexpected<MediaError> fail(MediaFault fault, std::string text) {
    return std::unexpected(MediaError{fault, std::move(text)});
}

// Exact and case-sensitive: "a.b.mkv" has the extension ".mkv", while a file named just ".mkv" has
// none and is not listed.
bool has_extension(const fs::path& name, std::string_view extension) {
    return name.extension() == extension;
}

// Cuts to whole milliseconds: 12 s and 345,678,901 ns give 12345.
std::int64_t unix_ms(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

// A sidecar that is missing, unreadable, malformed or not an object gives nothing, and the listing
// then goes by the file's metadata alone.
std::optional<boost::json::object> read_sidecar(const fs::path& path) {
    // Boost.JSON refuses invalid UTF-8 too, so a file read_text_file refuses is no sidecar.
    const auto text = read_text_file(path);
    if (!text) return std::nullopt;
    auto value = json::parse_unique(*text);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(value->as_object());
}

// A member of another type is treated like a missing one, so one odd value does not spoil the rest
// of the sidecar.
std::optional<std::string> string_member(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string(value->as_string());
}

// Boost.JSON keeps an integer as signed when it fits and as unsigned above that, so both kinds
// have to be accepted. Negative and fractional numbers give nothing.
std::optional<std::uint64_t> count_member(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (value == nullptr) return std::nullopt;
    if (value->is_uint64()) return value->as_uint64();
    if (value->is_int64() && value->as_int64() >= 0) return static_cast<std::uint64_t>(value->as_int64());
    return std::nullopt;
}

// Steps shared by both directories: the name, a link, the canonical path inside the canonical
// directory, the removal. The removed file's canonical path on success.
std::expected<fs::path, MediaError> remove_in(const fs::path& dir, std::string_view name, const DeleteTexts& texts) {
    // Comes before the path is built: a name without separators or ".." can only mean an entry
    // directly in dir.
    if (!is_media_name(name, texts.extension)) return fail(MediaFault::kRefused, "Invalid filename");
    const auto path = dir / name;
    struct stat info {};
    // lstat looks at the entry itself, so a link is refused as a link even when its target is
    // gone.
    if (::lstat(path.c_str(), &info) != 0) return fail(MediaFault::kNotFound, std::string(texts.not_found));
    if (S_ISLNK(info.st_mode)) return fail(MediaFault::kRefused, std::string(texts.invalid_file));
    std::error_code ec;
    const auto file = fs::canonical(path, ec);
    // A file that disappears after the lstat fails to resolve and is reported as not found, as if
    // it had never been there.
    if (ec) return fail(MediaFault::kNotFound, std::string(texts.not_found));
    // The directory is resolved too, since it may itself be reached through a link; against the
    // unresolved path, the file's canonical path would then seem to lie outside.
    const auto root = fs::canonical(dir, ec);
    if (ec) return fail(MediaFault::kFailed, std::string(texts.resolve_failed) + ec.message());
    if (!lies_inside(file, root)) return fail(MediaFault::kRefused, std::string(texts.invalid_file));
    // The remove call returns false without an error when the file is already gone, so that case
    // needs a text of its own.
    if (!fs::remove(file, ec)) {
        return fail(MediaFault::kFailed,
                    std::string(texts.delete_failed) + (ec ? ec.message() : std::string("No such file or directory")));
    }
    return file;
}

// Calls visit(path, metadata) for every entry whose extension is exactly `extension` and whose
// metadata can be read without following a link; an unreadable directory visits nothing.
template <class Visit>
void each_media_file(const fs::path& dir, std::string_view extension, Visit visit) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        if (!has_extension(path.filename(), extension)) continue;
        struct stat info {};
        // An entry that vanished since it was listed is left out.
        if (::lstat(path.c_str(), &info) == 0) visit(path, info);
    }
}

// By now the recording is deleted, so a failure here is only logged and does not change the
// caller's answer. A companion that never existed is normal and passes in silence.
void remove_companion(const fs::path& path, std::string_view what) {
    std::error_code ec;
    if (fs::remove(path, ec)) {
        camera_log()->debug("delete_recording: also removed {} {}", what, text::sanitize_for_log(path.string()));
    } else if (ec && ec != std::errc::no_such_file_or_directory) {
        camera_log()->warn("delete_recording: {} {} remove failed: {}", what, text::sanitize_for_log(path.string()),
                           ec.message());
    }
}

}  // namespace

bool is_plain_media_name(std::string_view name) {
    // The length is in bytes. A NUL would cut the name short once it is passed on as a C string,
    // so the file checked would not be the one named. ".." is refused anywhere, which also rules
    // out a harmless "a..b.mkv".
    return !name.empty() && name.size() <= 255 && name.find('\0') == std::string_view::npos &&
           name.find("..") == std::string_view::npos && name.find_first_of("/\\") == std::string_view::npos;
}

bool is_media_name(std::string_view name, std::string_view extension) {
    return is_plain_media_name(name) && name.ends_with(extension);
}

MediaStore::MediaStore(fs::path recordings_dir, fs::path snapshots_dir)
    : recordings_dir_(std::move(recordings_dir)), snapshots_dir_(std::move(snapshots_dir)) {}

std::vector<RecordingEntry> MediaStore::list_recordings(const ActiveRecording& active, std::uint64_t now) const {
    std::vector<RecordingEntry> entries;
    each_media_file(recordings_dir_, ".mkv", [&](const fs::path& path, const struct stat& info) {
        RecordingEntry entry;
        entry.filename = text::to_valid_utf8(path.filename().string());
        // The visitor is called only for names ending in ".mkv", so at least four bytes are there
        // to cut: "clip-1.mkv" gives "clip-1".
        entry.created_at = entry.filename.substr(0, entry.filename.size() - 4);
        entry.size = static_cast<std::uint64_t>(info.st_size);
        // The modification time stands in for the start and is replaced below when the sidecar has
        // a started_at that parses.
        entry.started_at_ms = unix_ms(info.st_mtim);
        if (const auto meta = read_sidecar(sidecar_path(path))) {
            entry.duration_s = count_member(*meta, "duration_s");
            entry.brix_server_version = string_member(*meta, "brix_server_version");
            entry.stop_reason = string_member(*meta, "stop_reason");
            const auto started = string_member(*meta, "started_at").and_then([](const std::string& text) {
                return parse_rfc3339(text);
            });
            // Seconds and nanoseconds are joined as milliseconds: 1,700,000,000 s and 250,000,000
            // ns give 1,700,000,000,250.
            if (started) entry.started_at_ms = started->seconds * 1000 + started->nanos / 1'000'000;
        }
        struct stat thumb {};
        // stat follows links, so a thumbnail link whose target is gone counts as no thumbnail.
        entry.has_thumbnail = ::stat(companion_path(path, "thumb.jpg").c_str(), &thumb) == 0;
        // Compares the name as it is on disk, not entry.filename, which may have been altered to
        // make it valid UTF-8.
        entry.is_active = active.filename && *active.filename == path.filename().string();
        const auto start = active.started_at;
        // Without this check a clock set back would wrap the unsigned difference. A start of 100
        // gives 60 at 160 and no elapsed time at 90.
        if (entry.is_active && start >= 1 && static_cast<std::uint64_t>(start) <= now) {
            entry.elapsed_s = now - static_cast<std::uint64_t>(start);
        }
        entries.push_back(std::move(entry));
    });
    // Greatest name first, whatever the start times; a caller that needs them by age has to sort
    // again.
    std::ranges::stable_sort(entries, std::ranges::greater{}, &RecordingEntry::filename);
    return entries;
}

MediaResult MediaStore::delete_recording(std::string_view name, const ActiveRecording& active) const {
    // Decided from the caller's active recording before the disk is touched. An invalid name falls
    // through and is refused by remove_in.
    if (is_media_name(name, ".mkv") && active.filename == name) {
        return fail(MediaFault::kInProgress, "Recording in progress");
    }
    // The companions are removed only after this succeeds, so a recording that could not be
    // deleted keeps its sidecar and thumbnail. Their paths derive from the resolved path returned
    // here.
    const auto removed = remove_in(recordings_dir_, name, kRecordingTexts);
    if (!removed) return std::unexpected(removed.error());
    remove_companion(sidecar_path(*removed), "sidecar");
    remove_companion(companion_path(*removed, "thumb.jpg"), "thumb");
    return {};
}

// Removes sidecars and thumbnails whose recording is gone and returns how many went. A companion
// that cannot be resolved or removed is passed over without a log line; a listing error ends the
// sweep with the count so far.
std::size_t MediaStore::sweep_orphan_companions() const {
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(recordings_dir_, ec);
    if (ec) return 0;
    std::optional<fs::path> root;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto name = it->path().filename().string();
        // The length check keeps the subtraction below from wrapping on names shorter than the
        // suffix.
        if (!text::is_valid_utf8(name) || name.size() < kCompanionSuffixBytes) continue;
        if (!name.ends_with(".meta.json") && !name.ends_with(".thumb.jpg")) continue;
        const auto stem = std::string_view(name).substr(0, name.size() - kCompanionSuffixBytes);
        struct stat info {};
        // "a.meta.json" and "a.thumb.jpg" both have the stem "a" and stay as long as "a.mkv" can
        // be found.
        if (::stat((recordings_dir_ / (std::string(stem) + ".mkv")).c_str(), &info) == 0) continue;
        std::error_code resolve;
        // Resolved at the first orphan and kept for the rest, so a directory without orphans never
        // needs it. If it fails, no later orphan could be checked either, so the sweep ends.
        if (!root) {
            root = fs::canonical(recordings_dir_, resolve);
            if (resolve) return removed;
        }
        const auto file = fs::canonical(it->path(), resolve);
        // A companion that is a link leading out of the directory resolves elsewhere and is left
        // alone, as is one whose target is gone.
        if (resolve || !lies_inside(file, *root)) continue;
        if (fs::remove(file, resolve)) ++removed;
    }
    return removed;
}

std::vector<SnapshotEntry> MediaStore::list_snapshots() const {
    std::vector<SnapshotEntry> entries;
    each_media_file(snapshots_dir_, ".jpg", [&](const fs::path& path, const struct stat& info) {
        SnapshotEntry entry;
        entry.filename = text::to_valid_utf8(path.filename().string());
        entry.created_at = entry.filename.substr(0, entry.filename.size() - 4);
        entry.size = static_cast<std::uint64_t>(info.st_size);
        // A time before 1970 is negative and would become a huge unsigned number that sorts as
        // newest, so it is held at 0.
        entry.created_at_unix = info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0;
        entries.push_back(std::move(entry));
    });
    // Newest first, with the greater name first within the same second. prune_oldest_snapshots
    // keeps the head of this list, so changing the order changes which files it deletes.
    std::ranges::sort(entries, [](const SnapshotEntry& a, const SnapshotEntry& b) {
        if (a.created_at_unix != b.created_at_unix) return a.created_at_unix > b.created_at_unix;
        return a.filename > b.filename;
    });
    return entries;
}

MediaResult MediaStore::delete_snapshot(std::string_view name) const {
    // A snapshot has no companions and is never in progress, so the shared steps are the whole
    // deletion and the returned path is not needed.
    const auto removed = remove_in(snapshots_dir_, name, kSnapshotTexts);
    if (!removed) return std::unexpected(removed.error());
    return {};
}

}  // namespace brix::camera
