// The last dish status answer, one per process, shared by the status route and the system
// alerts. One mutex guards the entry and is held only to compare, copy or replace it, never
// across a poll: two requests may poll at once, and the later one to finish leaves its entry.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace brix::starlink {

struct CachedDishStatus {
    std::string endpoints_key;
    // The answer as it was sent, cache members included (cached false).
    boost::json::value status;
    // Unix seconds when it was stored; 0 for a clock before 1970.
    std::uint64_t polled_at_unix = 0;
};

// 8 for a document whose "reachable" is true, 30 for any other.
std::uint64_t cache_ttl_secs(const boost::json::value& document);

// Sets cached, cache_age_secs, cache_ttl_secs and cache_stale on an object document (anything
// else is left alone), keeping its members in byte order.
void annotate_cache(boost::json::value& document, bool cached, std::uint64_t age_secs);

class DishStatusCache {
public:
    // The stored answer, annotated as served from the cache, when its key is this one and its
    // age at now is at most its time to live.
    std::optional<boost::json::value> fresh(std::string_view endpoints_key, std::uint64_t now_unix) const;
    // Replaces the entry as a whole.
    void store(CachedDishStatus entry);
    // The entry without waiting: nothing when there is none or another thread holds the lock.
    std::optional<CachedDishStatus> try_read() const;

private:
    mutable std::mutex mutex_;  // guards entry_
    std::optional<CachedDishStatus> entry_;
};

}  // namespace brix::starlink
