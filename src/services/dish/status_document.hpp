// The dish status document: the dish's get_status reply turned into the body of the reachable
// answer (identity of the endpoint, alerts, a summary with health and a local inference of the
// subscription's mobility class, and one group per area of the reply). A pure transformation:
// no input or output, no lock; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "clock/clock.hpp"
#include "proto/device.pb.h"

namespace brix::starlink {

namespace dish_api = SpaceX::API::Device;

// now is the wall clock's reading for polled_at_unix (0 before 1970).
boost::json::object status_document(std::string_view endpoint, std::uint64_t api_version,
                                    const std::optional<boost::json::value>& api_status,
                                    const dish_api::DishGetStatusResponse& reply,
                                    const std::optional<boost::json::value>& location,
                                    const std::optional<std::string>& location_error, Clock::System now);

// The device-information object; nothing for a reply without the group.
std::optional<boost::json::object> device_info_json(const dish_api::DeviceInfo* info);

// {uptime_s}; nothing for a reply without the group.
std::optional<boost::json::object> device_state_json(const dish_api::DeviceState* state);

std::string outage_cause_name(std::int32_t cause);

// The next name at or after the cursor that is one of the twelve critical alert flags, or
// nothing at the end; the cursor moves past every name it looks at.
using AlertCursor = std::vector<std::string>::const_iterator;
std::optional<std::string> next_critical_alert(AlertCursor& cursor, AlertCursor end);

// The names of the set flags of the reply's alert group, in the flags' fixed order; empty
// without the group.
std::vector<std::string> active_alerts(const dish_api::DishGetStatusResponse& reply);

// The sorted critical list: critical active alerts, disablement, cell, signal, obstruction and
// outage entries, without repeats.
std::vector<std::string> critical_alerts(const dish_api::DishGetStatusResponse& reply,
                                         const std::vector<std::string>& active);

}  // namespace brix::starlink
