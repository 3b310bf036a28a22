// Thinning out the media directories: every recording or snapshot but the newest ones goes,
// recordings with their sidecars and thumbnails. Blocking file work on the calling thread (the
// prune routes' pool task); no lock is held across a pass, so two prunes may meet, and a file the
// other removed first is logged as a failed deletion.
#pragma once

#include <cstdint>

#include "services/camera/media/media_store.hpp"

namespace brix::camera {

struct PruneResult {
    std::uint64_t deleted = 0;
    std::uint64_t freed_bytes = 0;  // the listed sizes of what was deleted, saturating
};

// Keeps the keep_newest recordings that began last (equal times: the greater name) and the one
// in progress, deletes the rest, then sweeps orphaned companions.
PruneResult prune_oldest_recordings(const MediaStore& store, std::uint64_t keep_newest, const ActiveRecording& active,
                                    std::uint64_t now);
// Keeps the keep_newest snapshots first in the listing's order and deletes the rest.
PruneResult prune_oldest_snapshots(const MediaStore& store, std::uint64_t keep_newest);

}  // namespace brix::camera
