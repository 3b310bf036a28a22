/*
 * Answers a status request from the cache or by polling. The endpoint list becomes the cache key;
 * on a miss the endpoints are polled one after another until one yields a document, and if none
 * does, an unreachable document with the last error takes its place. Both kinds then go through
 * the same annotating and storing, so failures are cached too, for 30 seconds against 8.
 */
#include "services/dish/status_answer.hpp"

#include <boost/json/array.hpp>

#include "json/sorted_object.hpp"
#include "services/dish/dish_client.hpp"
#include "services/dish/dish_status.hpp"
#include "services/dish/endpoint_list.hpp"
#include "services/dish/readings.hpp"

namespace brix::starlink {

// The alert lists are empty arrays and reachable is a boolean false, so a reader of the normal
// document finds these members with the same types; cache_ttl_secs takes its 30 from that false.
// An empty endpoint list gives an empty endpoint text.
boost::json::object unreachable_document(const std::vector<std::string>& endpoints, std::string_view error,
                                         Clock::System now) {
    boost::json::array tried;
    for (const auto& endpoint : endpoints) tried.emplace_back(endpoint);
    return json::sorted_object({
        {"active_alerts", boost::json::array{}},
        {"critical_alerts", boost::json::array{}},
        {"endpoint", text(endpoints.empty() ? std::string_view() : std::string_view(endpoints.front()))},
        {"endpoints_tried", std::move(tried)},
        {"error", text(error)},
        {"polled_at_unix", unix_seconds(now)},
        {"reachable", false},
        {"summary", json::sorted_object({
                        {"healthy", false},
                        {"state", "unreachable"},
                        {"subscription_inference",
                         json::sorted_object({{"label", "unknown"},
                                              {"motion_allowed", nullptr},
                                              {"note",
                                               "Starlink terminal was not reachable from this Pi. The local dish API "
                                               "cannot be queried."}})},
                    })},
    });
}

boost::json::value status_answer(DishStatusCache& cache, const Clock& clock, const std::vector<std::string>& endpoints,
                                 bool refresh) {
    const auto key = endpoints_key(endpoints);
    // A refresh skips only the lookup; its answer is still stored and serves later requests.
    if (!refresh) {
        if (auto hit = cache.fresh(key, unix_seconds(clock.system_now()))) return std::move(*hit);
    }
    std::optional<boost::json::object> reachable;
    std::string last_error;
    if (const auto client = dish_client(); !client) {
        last_error = client.error();
    } else {
        for (const auto& endpoint : endpoints) {
            auto polled = (*client)->poll(endpoint, clock, kPollLimit);
            if (polled) {
                reachable = std::move(*polled);
                break;
            }
            // Each failure overwrites the one before, so after two failed endpoints only the
            // second one's error is reported.
            last_error = std::move(polled.error());
        }
    }
    boost::json::value document =
        reachable ? std::move(*reachable) : unreachable_document(endpoints, last_error, clock.system_now());
    annotate_cache(document, /*cached=*/false, 0);
    // The time is read after the poll, so the age counts from when the answer was ready, not from
    // when the request began.
    cache.store({.endpoints_key = key, .status = document, .polled_at_unix = unix_seconds(clock.system_now())});
    return document;
}

}  // namespace brix::starlink
