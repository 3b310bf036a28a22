/*
 * Turns the dish's protobuf replies into the JSON sections of the status document, one function
 * per reply. Numbers pass through reading, strings through text and enum values through name
 * tables, mostly with the raw number kept beside the name under a "_raw" key. Sample series are
 * not copied out but reduced by series_summary and the last_finite helpers. advisories.cpp looks
 * up members by names written here, such as power_in_w, performance_15s and hardware_self_test,
 * and a renamed member would silence its test without an error.
 */
#include "services/dish/detail_sections.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/json/array.hpp>

#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "services/dish/enum_names.hpp"
#include "services/dish/readings.hpp"
#include "services/dish/status_document.hpp"

namespace brix::starlink {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;
using json::sorted_object;

// Limits the outages listed in history_json; the count beside them still covers the whole reply.
constexpr std::size_t kRecentOutages = 20;
// Counts finite samples, not positions in the series.
constexpr int kLastSamples = 60;

using Series = google::protobuf::RepeatedField<float>;

// Searches from the back, so gaps at the end do not hide the last real value: 10, 12, NaN gives
// 12. An empty series, or one without a finite sample, gives null.
value last_finite(const Series& samples) {
    for (auto at = samples.rbegin(); at != samples.rend(); ++at)
        if (std::isfinite(*at)) return reading(*at);
    return nullptr;
}

// The throughputs' latest sample in Mbit/s, divided in single precision.
value last_finite_mbps(const Series& samples) {
    // The f suffix keeps the division in float. A plain 1e6 would promote it to double and could
    // change the digits that come out. 25000000 bit/s gives 25.
    for (auto at = samples.rbegin(); at != samples.rend(); ++at)
        if (std::isfinite(*at)) return reading(*at / 1e6f);
    return nullptr;
}

// The duration appears both as the exact nanosecond count and in seconds. The cast comes before
// the division so that fractions survive: 1500000000 ns gives 1.5.
object outage_json(const dish_api::DishOutage& outage) {
    return sorted_object({
        {"cause", text(outage_cause_name(outage.cause()))},
        {"cause_raw", outage.cause()},
        {"did_switch", outage.did_switch()},
        {"duration_ns", outage.duration_ns()},
        {"duration_s", reading(static_cast<double>(outage.duration_ns()) / 1e9)},
        {"start_timestamp_ns", outage.start_timestamp_ns()},
    });
}

// Pairs a JSON name with the protobuf accessor that reads it, so diagnostics_json can loop over
// the alerts. The entries are lambdas without captures, which convert to this plain function
// pointer.
struct DiagnosticFlag {
    std::string_view name;
    bool (*is_set)(const dish_api::DishGetDiagnosticsResponse::Alerts&);
};

using DiagnosticAlerts = dish_api::DishGetDiagnosticsResponse::Alerts;

// The size must match the number of entries. With fewer, the remaining elements would hold a null
// function pointer that diagnostics_json calls. The order here is also the order of the "active"
// list.
constexpr std::array<DiagnosticFlag, 10> kDiagnosticFlags{{
    {"dish_is_heating", [](const DiagnosticAlerts& a) { return a.dish_is_heating(); }},
    {"dish_thermal_throttle", [](const DiagnosticAlerts& a) { return a.dish_thermal_throttle(); }},
    {"dish_thermal_shutdown", [](const DiagnosticAlerts& a) { return a.dish_thermal_shutdown(); }},
    {"power_supply_thermal_throttle", [](const DiagnosticAlerts& a) { return a.power_supply_thermal_throttle(); }},
    {"motors_stuck", [](const DiagnosticAlerts& a) { return a.motors_stuck(); }},
    {"mast_not_near_vertical", [](const DiagnosticAlerts& a) { return a.mast_not_near_vertical(); }},
    {"slow_ethernet_speeds", [](const DiagnosticAlerts& a) { return a.slow_ethernet_speeds(); }},
    {"software_install_pending", [](const DiagnosticAlerts& a) { return a.software_install_pending(); }},
    {"moving_too_fast_for_policy", [](const DiagnosticAlerts& a) { return a.moving_too_fast_for_policy(); }},
    {"obstructed", [](const DiagnosticAlerts& a) { return a.obstructed(); }},
}};

}  // namespace

object unavailable_section(std::string_view label, std::string_view error) {
    return sorted_object({{"available", false}, {"error", text(fmt::format("{}: {}", label, error))}});
}

object empty_response_section(std::string_view label) {
    return unavailable_section(label, "empty response");
}

// Reduces a series to a few figures, ignoring NaN and infinities everywhere except in "count". For
// 1, NaN, 3 the count is 3 and finite_count 2, both averages are 2, latest and max are 3 and min
// is 1. Without any finite sample the figures other than the two counts are null.
object series_summary(const Series& readings) {
    std::int64_t finite_count = 0;
    double sum = 0;
    float min = 0;
    float max = 0;
    for (const float sample : readings) {
        if (!std::isfinite(sample)) continue;
        // The first finite sample replaces the initial 0. Otherwise a series of -3 and -5 would
        // report a maximum of 0.
        min = finite_count == 0 ? sample : std::min(min, sample);
        max = finite_count == 0 ? sample : std::max(max, sample);
        // Summed in double, so a long series of floats loses little to rounding.
        sum += sample;
        ++finite_count;
    }
    double recent_sum = 0;
    int recent_count = 0;
    // Goes back until 60 finite samples are found, however many gaps lie between. With 70 samples
    // of which the last 5 are NaN, it averages the 6th to the 65th.
    for (auto at = readings.rbegin(); at != readings.rend() && recent_count < kLastSamples; ++at) {
        if (!std::isfinite(*at)) continue;
        recent_sum += *at;
        ++recent_count;
    }
    // Guards both divisions. One finite sample anywhere is enough for recent_count to be at least
    // 1, because the backward walk stops early only once it has 60.
    const bool any = finite_count > 0;
    return sorted_object({
        {"avg", any ? reading(sum / static_cast<double>(finite_count)) : value(nullptr)},
        {"count", readings.size()},
        {"finite_count", finite_count},
        {"last_60_avg", any ? reading(recent_sum / recent_count) : value(nullptr)},
        {"latest", last_finite(readings)},
        {"max", any ? reading(max) : value(nullptr)},
        {"min", any ? reading(min) : value(nullptr)},
    });
}

// Carries no "available" member, unlike the context, history, map, config and diagnostics
// sections.
object location_json(const dish_api::GetLocationResponse& reply) {
    return sorted_object({
        {"alt_m", reading(reply.lla().alt())},
        {"lat", reading(reply.lla().lat())},
        {"lon", reading(reply.lla().lon())},
        {"sigma_m", reading(reply.sigma_m())},
        {"source", text(enum_name(kPositionSource, reply.source()))},
        {"source_raw", reply.source()},
    });
}

// The device parts are passed as null pointers when the reply lacks them, since a protobuf
// accessor would return a default message that looks like real data. The obstruction share is
// given twice, as a fraction and in percent: 0.02 also appears as 2.
object context_json(const dish_api::DishGetContextResponse& reply) {
    return sorted_object({
        {"available", true},
        {"cell_id", reply.cell_id()},
        {"debug_telemetry_enabled", reply.debug_telemetry_enabled()},
        {"device", json::nullable(device_info_json(reply.has_device_info() ? &reply.device_info() : nullptr))},
        {"device_state", json::nullable(device_state_json(reply.has_device_state() ? &reply.device_state() : nullptr))},
        {"disablement_code", text(enum_name(kDisablementCode, reply.disablement_code()))},
        {"disablement_code_raw", reply.disablement_code()},
        {"initial_gateway_id", reply.initial_gateway_id()},
        {"initial_satellite_id", reply.initial_satellite_id()},
        {"ku_mac_active_ratio", reading(reply.ku_mac_active_ratio())},
        {"obstruction", sorted_object({
                            {"currently_obstructed", reply.obstruction_current()},
                            {"fraction_obstructed", reading(reply.obstruction_fraction())},
                            {"obstructed_pct", reading(reply.obstruction_fraction() * 100.0f)},
                            {"time_obstructed", reading(reply.obstruction_time())},
                            {"valid_s", reading(reply.obstruction_valid_s())},
                        })},
        {"on_backup_beam", reply.on_backup_beam()},
        {"outage_recency", sorted_object({
                               {"outage_1s_within_1h", reply.outage_1s_within_1h()},
                               {"outage_2s_within_1h", reply.outage_2s_within_1h()},
                               {"outage_5s_within_1h", reply.outage_5s_within_1h()},
                               {"seconds_since_last_15s_outage", reading(reply.seconds_since_last_15s_outage())},
                               {"seconds_since_last_1s_outage", reading(reply.seconds_since_last_1s_outage())},
                               {"seconds_since_last_2s_outage", reading(reply.seconds_since_last_2s_outage())},
                               {"seconds_since_last_5s_outage", reading(reply.seconds_since_last_5s_outage())},
                               {"seconds_since_last_60s_outage", reading(reply.seconds_since_last_60s_outage())},
                           })},
        {"performance_15s", sorted_object({
                                {"pop_ping_drop_rate", reading(reply.pop_ping_drop_rate_15s_mean())},
                                {"pop_ping_latency_ms", reading(reply.pop_ping_latency_ms_15s_mean())},
                            })},
        {"pop_rack_id", reply.pop_rack_id()},
        {"seconds_to_slot_end", reading(reply.seconds_to_slot_end())},
    });
}

// "latest" converts throughput to Mbit/s, whereas the summaries under "samples" stay in bit/s, as
// their "_bps" names say.
object history_json(const dish_api::DishGetHistoryResponse& reply) {
    array recent;
    const auto& outages = reply.outages();
    // Runs from the end of the reply's list: with 25 outages it takes indexes 24 down to 5. The
    // index must be signed, because an empty list starts it at -1 and the loop has to end there.
    for (int at = outages.size() - 1; at >= 0 && recent.size() < kRecentOutages; --at)
        recent.emplace_back(outage_json(outages[at]));
    return sorted_object({
        {"available", true},
        {"current", reply.current()},
        {"latest", sorted_object({
                       {"downlink_mbps", last_finite_mbps(reply.downlink_throughput_bps())},
                       {"pop_ping_drop_rate", last_finite(reply.pop_ping_drop_rate())},
                       {"pop_ping_latency_ms", last_finite(reply.pop_ping_latency_ms())},
                       {"power_in_w", last_finite(reply.power_in())},
                       {"uplink_mbps", last_finite_mbps(reply.uplink_throughput_bps())},
                   })},
        {"outages", sorted_object({{"count", outages.size()}, {"recent", std::move(recent)}})},
        {"samples", sorted_object({
                        {"downlink_throughput_bps", series_summary(reply.downlink_throughput_bps())},
                        {"pop_ping_drop_rate", series_summary(reply.pop_ping_drop_rate())},
                        {"pop_ping_latency_ms", series_summary(reply.pop_ping_latency_ms())},
                        {"power_in", series_summary(reply.power_in())},
                        {"uplink_throughput_bps", series_summary(reply.uplink_throughput_bps())},
                    })},
    });
}

// The SNR grid itself is left out; its dimensions and a summary over all cells stand for it. The
// cells form one flat list, so "latest" and "last_60_avg" follow list position here, not time.
object obstruction_map_json(const dish_api::DishGetObstructionMapResponse& reply) {
    return sorted_object({
        {"available", true},
        {"map_reference_frame", text(enum_name(kMapReferenceFrame, reply.map_reference_frame()))},
        {"map_reference_frame_raw", reply.map_reference_frame()},
        {"max_theta_deg", reading(reply.max_theta_deg())},
        {"num_cols", reply.num_cols()},
        {"num_rows", reply.num_rows()},
        {"snr", series_summary(reply.snr())},
    });
}

// A reply without a configuration still counts as available and says "present": false, which keeps
// it apart from a request that failed. The settings are then absent rather than zero, so a lookup
// of power_save_mode finds nothing.
object config_json(const dish_api::DishGetConfigResponse& reply) {
    if (!reply.has_dish_config()) return sorted_object({{"available", true}, {"present", false}});
    const auto& c = reply.dish_config();
    return sorted_object({
        {"asset_class", c.asset_class()},
        {"available", true},
        {"level_dish_mode", text(enum_name(kLevelDishMode, c.level_dish_mode()))},
        {"level_dish_mode_raw", c.level_dish_mode()},
        {"location_request_mode", text(enum_name(kLocationRequestMode, c.location_request_mode()))},
        {"location_request_mode_raw", c.location_request_mode()},
        {"power_save_duration_minutes", c.power_save_duration_minutes()},
        {"power_save_mode", c.power_save_mode()},
        {"power_save_start_minutes", c.power_save_start_minutes()},
        {"present", true},
        {"snow_melt_mode", text(enum_name(kSnowMeltMode, c.snow_melt_mode()))},
        {"snow_melt_mode_raw", c.snow_melt_mode()},
        {"swupdate_reboot_hour", c.swupdate_reboot_hour()},
        {"swupdate_three_day_deferral_enabled", c.swupdate_three_day_deferral_enabled()},
    });
}

// The optional parts of the reply are checked first and the section is put together at the end.
// Its keys are the same in every case; what the reply lacks shows as null or as an empty object or
// list.
object diagnostics_json(const dish_api::DishGetDiagnosticsResponse& reply) {
    object flags;
    array active;
    // Without the alerts message both "flags" and "active" stay empty, so unknown alerts are not
    // reported as ten false ones.
    if (reply.has_alerts()) {
        std::vector<json::Member> members;
        for (const auto& flag : kDiagnosticFlags) {
            // Each alert is recorded in "flags" whether set or not, while "active" gets just the
            // names of those that are set.
            const bool set = flag.is_set(reply.alerts());
            members.emplace_back(std::string(flag.name), set);
            if (set) active.emplace_back(flag.name);
        }
        flags = sorted_object(std::move(members));
    }
    // Stays null unless the reply has the statistics; zeros here would pass for a real alignment.
    value alignment = nullptr;
    if (reply.has_alignment_stats()) {
        const auto& a = reply.alignment_stats();
        alignment = sorted_object({
            {"boresight_azimuth_deg", reading(a.boresight_azimuth_deg())},
            {"boresight_elevation_deg", reading(a.boresight_elevation_deg())},
            {"desired_boresight_azimuth_deg", reading(a.desired_boresight_azimuth_deg())},
            {"desired_boresight_elevation_deg", reading(a.desired_boresight_elevation_deg())},
        });
    }
    // Null when the reply has no location, on the same grounds as the alignment. When there is
    // one, "enabled" and "uncertainty_meters_valid" go out beside the numbers so that a reader can
    // judge them.
    value location = nullptr;
    if (reply.has_location()) {
        const auto& l = reply.location();
        location = sorted_object({
            {"alt_m", reading(l.altitude_meters())},
            {"enabled", l.enabled()},
            {"gps_time_s", reading(l.gps_time_s())},
            {"lat", reading(l.latitude())},
            {"lon", reading(l.longitude())},
            {"uncertainty_meters", reading(l.uncertainty_meters())},
            {"uncertainty_meters_valid", l.uncertainty_meters_valid()},
        });
    }
    array codes;
    // Codes are listed by name in the reply's order, with repeats kept. Unlike the single enum
    // values, they have no raw numbers beside them.
    for (const auto code : reply.hardware_self_test_codes()) codes.emplace_back(enum_name(kSelfTestCode, code));
    // The disablement code uses a table of its own here, not the kDisablementCode of context_json.
    // The two replies have separate tables, so one must not be swapped for the other.
    return sorted_object({
        {"alerts", sorted_object({{"active", std::move(active)}, {"flags", std::move(flags)}})},
        {"alignment_stats", std::move(alignment)},
        {"available", true},
        {"disablement_code", text(enum_name(kDiagnosticsDisablementCode, reply.disablement_code()))},
        {"disablement_code_raw", reply.disablement_code()},
        {"dl_bandwidth_restricted_reason",
         text(enum_name(kBandwidthRestriction, reply.dl_bandwidth_restricted_reason()))},
        {"dl_bandwidth_restricted_reason_raw", reply.dl_bandwidth_restricted_reason()},
        {"hardware_self_test", text(enum_name(kHardwareSelfTest, reply.hardware_self_test()))},
        {"hardware_self_test_codes", std::move(codes)},
        {"hardware_self_test_raw", reply.hardware_self_test()},
        {"hardware_version", text(reply.hardware_version())},
        {"id", text(reply.id())},
        {"location", std::move(location)},
        {"software_version", text(reply.software_version())},
        {"stowed", reply.stowed()},
        {"ul_bandwidth_restricted_reason",
         text(enum_name(kBandwidthRestriction, reply.ul_bandwidth_restricted_reason()))},
        {"ul_bandwidth_restricted_reason_raw", reply.ul_bandwidth_restricted_reason()},
        {"utc_offset_s", reply.utc_offset_s()},
    });
}

}  // namespace brix::starlink
