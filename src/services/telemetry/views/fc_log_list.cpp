/*
 * Copies the log map into a plain vector; the map's key order is what makes the ids ascend.
 */
#include "services/telemetry/views/fc_log_list.hpp"

namespace brix::telemetry {

FcLogSnapshot FcLogList::snapshot() const {
    FcLogSnapshot snapshot{.entries = {}, .refreshed_unix_s = refreshed_unix_s, .empty = empty};
    snapshot.entries.reserve(entries.size());
    for (const auto& [id, entry] : entries) snapshot.entries.push_back(entry);
    return snapshot;
}

}  // namespace brix::telemetry
