// The recordings and snapshots directories as the rest of the system sees them: listings with
// what the operator interface shows, single deletions that stay inside their directory and
// spare the recording in progress, and the sweep of companions whose recording is gone.
// No state and no lock of its own: every call reads the directories afresh, on the calling
// thread, and calls may run at once with each other and with the pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brix::camera {

struct RecordingEntry {
    std::optional<std::uint64_t> duration_s;  // from the sidecar
    std::optional<std::uint64_t> elapsed_s;   // the recording in progress only
    std::string filename;                     // invalid UTF-8 replaced
    std::string created_at;                   // filename without ".mkv"
    std::optional<std::string> brix_server_version;
    std::optional<std::string> stop_reason;
    std::uint64_t size = 0;
    bool has_thumbnail = false;
    bool is_active = false;
    // When the recording began, in Unix milliseconds: the sidecar's started_at, else the file's
    // modification time. Names do not tell the age once prefixes differ.
    std::int64_t started_at_ms = 0;
};

struct SnapshotEntry {
    std::string filename;    // invalid UTF-8 replaced
    std::string created_at;  // filename without ".jpg"
    std::uint64_t size = 0;
    std::uint64_t created_at_unix = 0;  // modification time; 0 before 1970
};

// The recording being written, if any.
struct ActiveRecording {
    std::optional<std::string> filename;
    std::int64_t started_at = 0;  // Unix seconds, 0 when not known
};

enum class MediaFault {
    kRefused,  // the name, a link, or a path outside the directory
    kNotFound,
    kInProgress,  // the recording being written
    kFailed,      // the file system refused
};
struct MediaError {
    MediaFault fault;
    std::string text;
};
using MediaResult = std::expected<void, MediaError>;

// A name that can only mean a file directly in its directory: 1 to 255 bytes, no NUL, no "..",
// no '/' and no '\'.
bool is_plain_media_name(std::string_view name);
// The same, ending with the extension (".mkv", ".jpg"), case-sensitively.
bool is_media_name(std::string_view name, std::string_view extension);

class MediaStore {
public:
    MediaStore(std::filesystem::path recordings_dir, std::filesystem::path snapshots_dir);

    const std::filesystem::path& recordings_dir() const { return recordings_dir_; }
    const std::filesystem::path& snapshots_dir() const { return snapshots_dir_; }

    // Every "*.mkv" entry with its sidecar's fields, file names in descending byte order; an
    // unreadable directory lists nothing. now: Unix seconds.
    std::vector<RecordingEntry> list_recordings(const ActiveRecording& active, std::uint64_t now) const;
    // Removes the recording, then its sidecar and thumbnail. Refuses the one in progress
    // ("Recording in progress").
    MediaResult delete_recording(std::string_view name, const ActiveRecording& active) const;
    // Removes sidecars and thumbnails whose recording does not exist; the number removed.
    std::size_t sweep_orphan_companions() const;

    // Every "*.jpg" entry, newest modification first, equal seconds by name descending.
    std::vector<SnapshotEntry> list_snapshots() const;
    MediaResult delete_snapshot(std::string_view name) const;

private:
    std::filesystem::path recordings_dir_;
    std::filesystem::path snapshots_dir_;
};

}  // namespace brix::camera
