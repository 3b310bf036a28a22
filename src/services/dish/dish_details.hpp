// The six further questions of a poll, asked together over the poll's channel once the dish has
// answered get_status: location, context, history, obstruction map, configuration and
// diagnostics. Each has its own time limit and fails alone, inside its own result. Runs on the
// calling thread (the calls share one completion queue); keeps nothing between calls.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>
#include <boost/json/value.hpp>

namespace brix::starlink {

inline constexpr std::chrono::milliseconds kDetailLimit{650};

struct DishDetails {
    std::optional<boost::json::value> location;
    std::optional<std::string> location_error;
    boost::json::value context;
    boost::json::value history;
    boost::json::value obstruction_map;
    boost::json::value config;
    boost::json::value diagnostics;
};

// Every request ends at the common start plus kDetailLimit, or at latest (the poll's own
// deadline) when that comes first; all six are awaited before the results are taken.
DishDetails dish_details(const std::shared_ptr<grpc::Channel>& channel, std::string_view endpoint,
                         std::chrono::system_clock::time_point latest);

}  // namespace brix::starlink
