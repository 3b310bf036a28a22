/*
 * Lists a media directory through the store, puts the newest entries first and deletes those past
 * the first keep_newest through the same store. A failed deletion is logged and passed over, so
 * the result counts only what went. For recordings, each pass ends with a sweep for companions
 * that have no recording, even when nothing had to be deleted.
 */
#include "services/camera/media/media_prune.hpp"

#include <algorithm>
#include <limits>

#include "services/camera/camera_log.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::camera {
namespace {

// Compares with the room left instead of adding first, because the unsigned sum would wrap to a
// small number.
void add_saturating(std::uint64_t& sum, std::uint64_t value) {
    sum = value > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                  : sum + value;
}

void report_sweep(std::size_t cleaned, std::uint64_t keep_newest, bool covered) {
    if (cleaned == 0) return;
    if (covered) {
        camera_log()->info(
            "prune_oldest_recordings: keep_newest={} covered the list, but cleaned {} orphan sidecar file(s)",
            keep_newest, cleaned);
    } else {
        camera_log()->info("prune_oldest_recordings: cleaned {} orphan sidecar file(s)", cleaned);
    }
}

}  // namespace

PruneResult prune_oldest_recordings(const MediaStore& store, std::uint64_t keep_newest, const ActiveRecording& active,
                                    std::uint64_t now) {
    auto entries = store.list_recordings(active, now);
    PruneResult result;
    // Past this return keep_newest is below the number of entries, so the cast to an index further
    // down loses nothing.
    if (entries.size() <= keep_newest) {
        report_sweep(store.sweep_orphan_companions(), keep_newest, true);
        return result;
    }
    // The store lists recordings by name, so they are ordered again by start time. The name
    // settles equal times and makes the choice of what is kept repeatable.
    std::ranges::sort(entries, [](const RecordingEntry& a, const RecordingEntry& b) {
        if (a.started_at_ms != b.started_at_ms) return a.started_at_ms > b.started_at_ms;
        return a.filename > b.filename;
    });
    for (auto at = static_cast<std::size_t>(keep_newest); at < entries.size(); ++at) {
        const auto& entry = entries[at];
        // The active recording is passed over wherever it stands. With five entries and
        // keep_newest 2, an active one at index 3 leaves three files: 0, 1 and 3.
        if (entry.is_active) continue;
        if (auto deleted = store.delete_recording(entry.filename, active); deleted) {
            ++result.deleted;
            // Counts the recording's own size only; its sidecar and thumbnail are not included.
            add_saturating(result.freed_bytes, entry.size);
        } else {
            camera_log()->warn("prune_oldest_recordings: delete of {} failed: {}",
                               text::sanitize_for_log(entry.filename), deleted.error().text);
        }
    }
    // Runs after the deletions, so it also gets a companion whose removal failed along with its
    // recording.
    report_sweep(store.sweep_orphan_companions(), keep_newest, false);
    return result;
}

PruneResult prune_oldest_snapshots(const MediaStore& store, std::uint64_t keep_newest) {
    const auto entries = store.list_snapshots();
    PruneResult result;
    // Relies on the store listing snapshots newest first. The clamp starts the loop at the end
    // when there are fewer than asked for: keep_newest 10 with 4 entries starts at 4 and deletes
    // nothing, while 0 deletes them all.
    for (auto at = static_cast<std::size_t>(std::min<std::uint64_t>(keep_newest, entries.size())); at < entries.size();
         ++at) {
        const auto& entry = entries[at];
        if (auto deleted = store.delete_snapshot(entry.filename); deleted) {
            ++result.deleted;
            add_saturating(result.freed_bytes, entry.size);
        } else {
            camera_log()->warn("prune_oldest_snapshots: delete of {} failed: {}",
                               text::sanitize_for_log(entry.filename), deleted.error().text);
        }
    }
    return result;
}

}  // namespace brix::camera
