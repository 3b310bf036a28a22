// The sections built from the dish's further replies (location, context, history, obstruction
// map, configuration, diagnostics). They summarise rather than copy: enumerations get names,
// sample series and the map's signal values shrink to seven numbers each, and only the 20 most
// recent outages are listed, so a section's size never grows with the dish's history. Pure
// functions; safe from any thread.
#pragma once

#include <string_view>

#include <google/protobuf/repeated_field.h>
#include <boost/json/object.hpp>

#include "proto/device.pb.h"

namespace brix::starlink {

namespace dish_api = SpaceX::API::Device;

// {available: false, error: "{label}: {error}"}
boost::json::object unavailable_section(std::string_view label, std::string_view error);
// The same with the error "empty response".
boost::json::object empty_response_section(std::string_view label);

// avg, count, finite_count, last_60_avg, latest, max, min over the finite samples.
boost::json::object series_summary(const google::protobuf::RepeatedField<float>& readings);

// The location object of a reply that carries a position.
boost::json::object location_json(const dish_api::GetLocationResponse& reply);
boost::json::object context_json(const dish_api::DishGetContextResponse& reply);
boost::json::object history_json(const dish_api::DishGetHistoryResponse& reply);
boost::json::object obstruction_map_json(const dish_api::DishGetObstructionMapResponse& reply);
boost::json::object config_json(const dish_api::DishGetConfigResponse& reply);
boost::json::object diagnostics_json(const dish_api::DishGetDiagnosticsResponse& reply);

}  // namespace brix::starlink
