/*
 * Turns the stored load samples into one JSON answer. It works on a snapshot, in the snapshot's
 * order, and an empty one still gives status 200 with an empty list.
 */
#include "api/system/load_history.hpp"

#include "json/sorted_object.hpp"
#include "services/system/load_history.hpp"
#include "services/system/probes/power_report.hpp"

namespace brix::api {

http::Response get_load_history(const http::Request&, const SystemRoutes& routes) {
    const auto samples = routes.load_history.snapshot();
    boost::json::array list;
    list.reserve(samples.size());
    for (const auto& sample : samples) {
        list.emplace_back(json::sorted_object({
            {"cpu_pct", system::float_json(sample.cpu_pct)},
            {"temp_c", system::float_json(sample.temp_c)},
            {"unix_ms", sample.unix_ms},
        }));
    }
    // Capacity and tick go out with the samples so that a client can scale its time axis without
    // knowing the server's constants.
    return http::Response::json(200, json::sorted_object({
                                         {"ring_capacity", system::LoadHistory::kCapacity},
                                         {"samples", std::move(list)},
                                         {"tick_secs", system::LoadHistory::kTick.count()},
                                     }));
}

}  // namespace brix::api
