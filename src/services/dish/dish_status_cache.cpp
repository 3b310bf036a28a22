/*
 * Keeps one poll answer and decides how long it may be served. store puts in an answer with its
 * key and time; fresh hands back a copy while key and age fit, with the cache members rewritten
 * for this reader; try_read gives the entry as stored to callers that must not wait.
 */
#include "services/dish/dish_status_cache.hpp"

#include <boost/json/object.hpp>

#include "services/dish/set_members.hpp"

namespace brix::starlink {

std::uint64_t cache_ttl_secs(const boost::json::value& document) {
    const auto* object = document.if_object();
    const auto* reachable = object == nullptr ? nullptr : object->if_contains("reachable");
    return reachable != nullptr && reachable->is_bool() && reachable->as_bool() ? 8 : 30;
}

void annotate_cache(boost::json::value& document, bool cached, std::uint64_t age_secs) {
    auto* object = document.if_object();
    if (object == nullptr) return;
    const auto ttl = cache_ttl_secs(document);
    set_members(
        *object,
        {{"cache_age_secs", age_secs}, {"cache_stale", age_secs > ttl}, {"cache_ttl_secs", ttl}, {"cached", cached}});
}

std::optional<boost::json::value> DishStatusCache::fresh(std::string_view endpoints_key, std::uint64_t now_unix) const {
    boost::json::value status;
    std::uint64_t age = 0;
    {
        std::lock_guard lock(mutex_);
        if (!entry_ || entry_->endpoints_key != endpoints_key) return std::nullopt;
        // A clock set back since the store gives age 0, where the unsigned subtraction would wrap
        // to a huge age.
        age = now_unix > entry_->polled_at_unix ? now_unix - entry_->polled_at_unix : 0;
        // The limit itself still counts as fresh: a reachable document is served at age 8 and
        // refused at 9.
        if (age > cache_ttl_secs(entry_->status)) return std::nullopt;
        status = entry_->status;
    }
    // Works on the copy after the lock is released, so the stored entry keeps its own cache
    // members.
    annotate_cache(status, /*cached=*/true, age);
    return status;
}

void DishStatusCache::store(CachedDishStatus entry) {
    std::lock_guard lock(mutex_);
    entry_ = std::move(entry);
}

std::optional<CachedDishStatus> DishStatusCache::try_read() const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return entry_;
}

}  // namespace brix::starlink
