/*
 * Turns one get_status reply into the JSON status document. The alert flags are first reduced to a
 * list of active names, from which, together with other fields of the reply, the critical list is
 * built; that list decides whether the summary says healthy. Small builders each write one
 * section, giving null for a group the reply does not carry, and status_document puts the sections
 * together. Enumerations pass through the name tables, mostly with the raw number beside the name.
 * The functions keep no state and read only what they are given.
 */
#include "services/dish/status_document.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/json/array.hpp>

#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "services/dish/enum_names.hpp"
#include "services/dish/readings.hpp"

namespace brix::starlink {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;
using json::sorted_object;

// One row drives three results: the flags object, the active list and the test for critical. A new
// alert needs only a row here and the array's size raised. is_set is a plain function pointer,
// which the lambdas convert to because they capture nothing.
struct AlertFlag {
    std::string_view name;
    bool (*is_set)(const dish_api::DishAlerts&);
    bool critical;
};

// The alert group's flags in the order the active list keeps.
constexpr std::array<AlertFlag, 18> kAlertFlags{{
    {"motors_stuck", [](const dish_api::DishAlerts& a) { return a.motors_stuck(); }, true},
    {"thermal_throttle", [](const dish_api::DishAlerts& a) { return a.thermal_throttle(); }, true},
    {"thermal_shutdown", [](const dish_api::DishAlerts& a) { return a.thermal_shutdown(); }, true},
    {"mast_not_near_vertical", [](const dish_api::DishAlerts& a) { return a.mast_not_near_vertical(); }, true},
    {"unexpected_location", [](const dish_api::DishAlerts& a) { return a.unexpected_location(); }, true},
    {"slow_ethernet_speeds", [](const dish_api::DishAlerts& a) { return a.slow_ethernet_speeds(); }, true},
    {"slow_ethernet_speeds_100", [](const dish_api::DishAlerts& a) { return a.slow_ethernet_speeds_100(); }, true},
    {"roaming", [](const dish_api::DishAlerts& a) { return a.roaming(); }, false},
    {"install_pending", [](const dish_api::DishAlerts& a) { return a.install_pending(); }, false},
    {"is_heating", [](const dish_api::DishAlerts& a) { return a.is_heating(); }, false},
    {"power_supply_thermal_throttle", [](const dish_api::DishAlerts& a) { return a.power_supply_thermal_throttle(); },
     true},
    {"is_power_save_idle", [](const dish_api::DishAlerts& a) { return a.is_power_save_idle(); }, false},
    {"moving_while_not_mobile", [](const dish_api::DishAlerts& a) { return a.moving_while_not_mobile(); }, true},
    {"moving_too_fast_for_policy", [](const dish_api::DishAlerts& a) { return a.moving_too_fast_for_policy(); }, true},
    {"dbf_telem_stale", [](const dish_api::DishAlerts& a) { return a.dbf_telem_stale(); }, true},
    {"low_motor_current", [](const dish_api::DishAlerts& a) { return a.low_motor_current(); }, false},
    {"lower_signal_than_predicted", [](const dish_api::DishAlerts& a) { return a.lower_signal_than_predicted(); },
     true},
    {"obstruction_map_reset", [](const dish_api::DishAlerts& a) { return a.obstruction_map_reset(); }, false},
}};

// Written into the inference whatever the mobility class, so a reader sees the limits of the label
// next to it.
constexpr std::string_view kInferenceNote =
    "The local dish API exposes mobility class, alerts, and disablement codes. It does not expose the official "
    "Starlink billing plan name; treat this as local inference, not account billing truth.";

// Takes a name from kDisablementCode, where 0 is "UNKNOWN_STATE". The "UNKNOWN" that the
// diagnostics table gives for 0 would not pass, and neither does a number without a row: 5 becomes
// "UNKNOWN_5" and counts as a problem.
bool disablement_is_fine(std::string_view name) {
    return name == "UNKNOWN_STATE" || name == "OKAY";
}

// Keeps order and repeats; an empty list becomes an empty array, not null.
array text_array(const std::vector<std::string>& texts) {
    array out;
    for (const auto& t : texts) out.emplace_back(t);
    return out;
}

// Turns protobuf's has/get pair into a pointer. The getter of an unset message returns a default
// instance, which would otherwise be written as a device full of zeros and empty texts. The
// pointer leads into the reply and is valid only while the reply is.
template <class Message>
const Message* present(bool has, const Message& message) {
    return has ? &message : nullptr;
}

// Without an alert group, flags is an empty object and not null. With one it holds every flag of
// the table, false ones too, so a reader can tell "not set" from "not reported". The two lists are
// passed in, so they match the document's top-level lists.
object alerts_json(const dish_api::DishGetStatusResponse& reply, const std::vector<std::string>& active,
                   const std::vector<std::string>& critical) {
    object flags;
    if (reply.has_alerts()) {
        std::vector<json::Member> members;
        for (const auto& flag : kAlertFlags) members.emplace_back(std::string(flag.name), flag.is_set(reply.alerts()));
        flags = sorted_object(std::move(members));
    }
    return sorted_object({{"active", text_array(active)}, {"critical", text_array(critical)}, {"flags", flags}});
}

// Gives null when the reply has no alignment group, which differs from a group whose angles are 0.
// The has_actuators written here comes from this group; hardware_json writes the reply's own field
// of that name, and nothing here makes the two agree.
value alignment_json(const dish_api::DishGetStatusResponse& reply) {
    if (!reply.has_alignment_stats()) return nullptr;
    const auto& a = reply.alignment_stats();
    return sorted_object({
        {"actuator_state_raw", a.actuator_state()},
        {"attitude_estimation_state_raw", a.attitude_estimation_state()},
        {"attitude_uncertainty_deg", reading(a.attitude_uncertainty_deg())},
        {"boresight_azimuth_deg", reading(a.boresight_azimuth_deg())},
        {"boresight_elevation_deg", reading(a.boresight_elevation_deg())},
        {"desired_boresight_azimuth_deg", reading(a.desired_boresight_azimuth_deg())},
        {"desired_boresight_elevation_deg", reading(a.desired_boresight_elevation_deg())},
        {"has_actuators", text(enum_name(kActuatorPresence, a.has_actuators()))},
        {"has_actuators_raw", a.has_actuators()},
        {"tilt_angle_deg", reading(a.tilt_angle_deg())},
    });
}

// The presence test matters: without it a missing group would read as 0 satellites and an invalid
// fix, which is a real reading.
value gps_json(const dish_api::DishGetStatusResponse& reply) {
    if (!reply.has_gps_stats()) return nullptr;
    const auto& g = reply.gps_stats();
    return sorted_object({
        {"gps_sats", g.gps_sats()},
        {"gps_valid", g.gps_valid()},
        {"inhibit_gps", g.inhibit_gps()},
        {"no_sats_after_ttff", g.no_sats_after_ttff()},
    });
}

// obstructed_pct is derived from fraction_obstructed, multiplied in float before it is widened:
// 0.25 gives 25. The fraction is written unscaled next to it. currently_obstructed is also what
// critical_alerts looks at, under the same presence test.
value obstruction_json(const dish_api::DishGetStatusResponse& reply) {
    if (!reply.has_obstruction_stats()) return nullptr;
    const auto& o = reply.obstruction_stats();
    return sorted_object({
        {"avg_prolonged_obstruction_duration_s", reading(o.avg_prolonged_obstruction_duration_s())},
        {"avg_prolonged_obstruction_interval_s", reading(o.avg_prolonged_obstruction_interval_s())},
        {"avg_prolonged_obstruction_valid", o.avg_prolonged_obstruction_valid()},
        {"currently_obstructed", o.currently_obstructed()},
        {"fraction_obstructed", reading(o.fraction_obstructed())},
        {"obstructed_pct", reading(o.fraction_obstructed() * 100.0f)},
        {"patches_valid", o.patches_valid()},
        {"time_obstructed", reading(o.time_obstructed())},
        {"valid_s", reading(o.valid_s())},
    });
}

// These fields sit directly in the reply, not in a group, so there is no presence test and the
// object is always written. The Mbps values are divided in float and then widened: 125000000 bps
// gives 125. A reading that is not finite becomes null by itself, leaving its neighbours as they
// are.
object performance_json(const dish_api::DishGetStatusResponse& reply) {
    return sorted_object({
        {"downlink_mbps", reading(reply.downlink_throughput_bps() / 1e6f)},
        {"downlink_throughput_bps", reading(reply.downlink_throughput_bps())},
        {"is_snr_above_noise_floor", reply.is_snr_above_noise_floor()},
        {"is_snr_persistently_low", reply.is_snr_persistently_low()},
        {"pop_ping_drop_rate", reading(reply.pop_ping_drop_rate())},
        {"pop_ping_latency_ms", reading(reply.pop_ping_latency_ms())},
        {"seconds_to_first_nonempty_slot", reading(reply.seconds_to_first_nonempty_slot())},
        {"uplink_mbps", reading(reply.uplink_throughput_bps() / 1e6f)},
        {"uplink_throughput_bps", reading(reply.uplink_throughput_bps())},
    });
}

// Copies the flags one by one with no overall verdict; a missing group is null, so it cannot be
// mistaken for a dish with nothing ready.
value ready_states_json(const dish_api::DishGetStatusResponse& reply) {
    if (!reply.has_ready_states()) return nullptr;
    const auto& r = reply.ready_states();
    return sorted_object({{"aap", r.aap()},
                          {"cady", r.cady()},
                          {"l1l2", r.l1l2()},
                          {"rf", r.rf()},
                          {"scp", r.scp()},
                          {"xphy", r.xphy()}});
}

// Each enumeration is written twice, as a name and as a number under the same key with "_raw". The
// number lets a reader tell values apart without parsing text when the table has no row: a
// downlink reason of 4 gives "UNKNOWN_4" and 4.
object service_json(const dish_api::DishGetStatusResponse& reply) {
    array routers;
    for (const auto& router : reply.connected_routers()) routers.emplace_back(router);
    return sorted_object({
        {"class_of_service", text(enum_name(kClassOfService, reply.class_of_service()))},
        {"class_of_service_raw", reply.class_of_service()},
        {"connected_routers", std::move(routers)},
        {"disablement_code", text(enum_name(kDisablementCode, reply.disablement_code()))},
        {"disablement_code_raw", reply.disablement_code()},
        {"dl_bandwidth_restricted_reason",
         text(enum_name(kBandwidthRestriction, reply.dl_bandwidth_restricted_reason()))},
        {"dl_bandwidth_restricted_reason_raw", reply.dl_bandwidth_restricted_reason()},
        {"eth_speed_mbps", reply.eth_speed_mbps()},
        {"is_cell_disabled", reply.is_cell_disabled()},
        {"is_moving_fast_persisted", reply.is_moving_fast_persisted()},
        {"mobility_class", text(enum_name(kMobilityClass, reply.mobility_class()))},
        {"mobility_class_raw", reply.mobility_class()},
        {"stow_requested", reply.stow_requested()},
        {"ul_bandwidth_restricted_reason",
         text(enum_name(kBandwidthRestriction, reply.ul_bandwidth_restricted_reason()))},
        {"ul_bandwidth_restricted_reason_raw", reply.ul_bandwidth_restricted_reason()},
    });
}

// The reply holds an update state of its own and may hold a second one inside its statistics. Both
// are written, the second under stats, and neither is derived from the other, so they can differ.
// stats is null when the group is missing, while the outer members are still there.
object software_update_json(const dish_api::DishGetStatusResponse& reply) {
    value stats = nullptr;
    if (reply.has_software_update_stats()) {
        const auto& s = reply.software_update_stats();
        stats = sorted_object({
            {"progress", reading(s.software_update_progress())},
            {"reboot_scheduled_utc_time", s.reboot_scheduled_utc_time()},
            {"requires_reboot", s.update_requires_reboot()},
            {"state", text(enum_name(kSoftwareUpdateState, s.software_update_state()))},
            {"state_raw", s.software_update_state()},
        });
    }
    return sorted_object({
        {"reboot_ready", reply.swupdate_reboot_ready()},
        {"seconds_until_reboot_possible", reply.seconds_until_swupdate_reboot_possible()},
        {"state", text(enum_name(kSoftwareUpdateState, reply.software_update_state()))},
        {"state_raw", reply.software_update_state()},
        {"stats", std::move(stats)},
    });
}

// The three optional groups are tested separately, so a dish that reports one of them still gets
// null for the other two. Powers go through reading and can become null; the other members are
// written as they come.
object hardware_json(const dish_api::DishGetStatusResponse& reply) {
    value aps = nullptr;
    if (reply.has_aps_stats()) {
        const auto& a = reply.aps_stats();
        aps = sorted_object({
            {"app_version", a.app_version()},
            {"board_rev", a.board_rev()},
            {"boot_version", a.boot_version()},
            {"debug_port_locked", a.debug_port_locked()},
            {"dish_power", reading(a.dish_power())},
            {"force_dev_signed_allowed", a.force_dev_signed_allowed()},
            {"rom_version", a.rom_version()},
            {"uptime", a.uptime()},
        });
    }
    // Starts as null and is replaced only when the group is present, so the key is in the document
    // either way.
    value plc = nullptr;
    if (reply.has_plc_stats()) {
        const auto& p = reply.plc_stats();
        plc = sorted_object({
            {"average_time_to_empty", p.average_time_to_empty()},
            {"average_time_to_full", p.average_time_to_full()},
            {"battery_health", p.battery_health()},
            {"permanent_failure", p.permanent_failure()},
            {"receiving_plc", p.receiving_plc()},
            {"safety_mode_active", p.safety_mode_active()},
            {"state_of_charge", p.state_of_charge()},
            {"thermal_throttle_level", p.thermal_throttle_level()},
        });
    }
    value upsu = nullptr;
    if (reply.has_upsu_stats()) {
        const auto& u = reply.upsu_stats();
        upsu = sorted_object({
            {"app_version", u.app_version()},
            {"boot_version", u.boot_version()},
            {"debug_port_locked", u.debug_port_locked()},
            {"dish_power", reading(u.dish_power())},
            {"force_dev_signed_allowed", u.force_dev_signed_allowed()},
            {"rom_version", u.rom_version()},
            {"router_power", reading(u.router_power())},
            {"stsafe_certs_locked", u.stsafe_certs_locked()},
            {"stsafe_keys_locked", u.stsafe_keys_locked()},
            {"uptime", u.uptime()},
        });
    }
    return sorted_object({
        {"aps_stats", std::move(aps)},
        {"has_actuators", text(enum_name(kActuatorPresence, reply.has_actuators()))},
        {"has_actuators_raw", reply.has_actuators()},
        {"has_signed_cals", reply.has_signed_cals()},
        {"high_power_test_mode", reply.high_power_test_mode()},
        {"plc_stats", std::move(plc)},
        {"upsu_stats", std::move(upsu)},
    });
}

// The gps_valid here belongs to the initialization group and is not the one gps_json writes; the
// two share only their name. The whole section is null when the group is missing.
value initialization_json(const dish_api::DishGetStatusResponse& reply) {
    if (!reply.has_initialization_duration_seconds()) return nullptr;
    const auto& i = reply.initialization_duration_seconds();
    return sorted_object({
        {"attitude_initialization", i.attitude_initialization()},
        {"burst_detected", i.burst_detected()},
        {"ekf_converged", i.ekf_converged()},
        {"first_cplane", i.first_cplane()},
        {"first_pop_ping", i.first_pop_ping()},
        {"gps_valid", i.gps_valid()},
        {"initial_network_entry", i.initial_network_entry()},
        {"network_schedule", i.network_schedule()},
        {"rf_ready", i.rf_ready()},
        {"stable_connection", i.stable_connection()},
    });
}

// Decides by the mobility name alone; the disablement name is only passed through. NOMADIC gets
// its own label but shares motion_allowed false with STATIONARY, and only MOBILE gives true.
object inference_json(const std::string& mobility, const std::string& disablement) {
    std::string_view label = "unknown local mobility class";
    // Stays null for a class without a branch below, such as "UNKNOWN_3", so that a reader sees
    // "not known" and not a refusal.
    value motion_allowed = nullptr;
    if (mobility == "STATIONARY") {
        label = "stationary/service-address local mobility class";
        motion_allowed = false;
    } else if (mobility == "NOMADIC") {
        label = "roam/portable local mobility class";
        motion_allowed = false;
    } else if (mobility == "MOBILE") {
        label = "mobile/motion-capable local mobility class";
        motion_allowed = true;
    }
    return sorted_object({
        {"disablement_code", text(disablement)},
        {"label", text(label)},
        {"mobility_class", text(mobility)},
        {"motion_allowed", std::move(motion_allowed)},
        {"note", text(kInferenceNote)},
    });
}

}  // namespace

// A null pointer means the reply had no device information and gives nothing, which
// status_document writes as null. The texts are copied into the object, so the result does not
// depend on the message afterwards.
std::optional<object> device_info_json(const dish_api::DeviceInfo* info) {
    if (info == nullptr) return std::nullopt;
    return sorted_object({
        {"anti_rollback_version", info->anti_rollback_version()},
        {"board_rev", info->board_rev()},
        {"bootcount", info->bootcount()},
        {"build_id", text(info->build_id())},
        {"country_code", text(info->country_code())},
        {"dish_cohoused", info->dish_cohoused()},
        {"generation_number", info->generation_number()},
        {"hardware_version", text(info->hardware_version())},
        {"id", text(info->id())},
        {"is_dev", info->is_dev()},
        {"is_hitl", info->is_hitl()},
        {"manufactured_version", text(info->manufactured_version())},
        {"software_partitions_equal", info->software_partitions_equal()},
        {"software_version", text(info->software_version())},
        {"utc_offset_s", info->utc_offset_s()},
    });
}

// Follows the same rule as device_info_json: nothing for a null pointer, so an uptime of 0 is
// always a reported one.
std::optional<object> device_state_json(const dish_api::DeviceState* state) {
    if (state == nullptr) return std::nullopt;
    return sorted_object({{"uptime_s", state->uptime_s()}});
}

// Gives code outside this table's scope the same cause names as the status document, with
// "UNKNOWN_13" for a number past the end.
std::string outage_cause_name(std::int32_t cause) {
    return enum_name(kOutageCause, cause);
}

// Steps through the active names and returns the next one whose row is marked critical, or nothing
// at the end. The cursor is the caller's and is moved forward, so repeated calls walk the list
// once. With "roaming", "motors_stuck" the first call skips the first name and returns the second;
// the next call returns nothing. A name the table lacks is skipped.
std::optional<std::string> next_critical_alert(AlertCursor& cursor, AlertCursor end) {
    while (cursor != end) {
        // Advances before the test, so the cursor is already past a name that is returned and the
        // next call cannot find it again.
        const auto& name = *cursor++;
        const auto is_critical =
            std::ranges::any_of(kAlertFlags, [&](const AlertFlag& flag) { return flag.critical && flag.name == name; });
        if (is_critical) return name;
    }
    return std::nullopt;
}

// Lists the names in table order, not sorted, since the table's order is the one the active list
// promises. A reply without an alert group gives an empty list, the same as a group with no flag
// set.
std::vector<std::string> active_alerts(const dish_api::DishGetStatusResponse& reply) {
    std::vector<std::string> active;
    if (!reply.has_alerts()) return active;
    for (const auto& flag : kAlertFlags)
        if (flag.is_set(reply.alerts())) active.emplace_back(flag.name);
    return active;
}

// Collects the critical flags from the active list, then adds conditions that have no row in the
// flag table: disablement, a disabled cell, low signal, obstruction and outage. active should come
// from active_alerts on the same reply, or the two halves would describe different moments. Names
// from the extra conditions are fixed texts or carry a prefix, as in "disablement:BLOCKED_COUNTRY"
// for code 6.
std::vector<std::string> critical_alerts(const dish_api::DishGetStatusResponse& reply,
                                         const std::vector<std::string>& active) {
    std::vector<std::string> critical;
    auto cursor = active.cbegin();
    while (auto name = next_critical_alert(cursor, active.cend())) critical.push_back(std::move(*name));
    const auto disablement = enum_name(kDisablementCode, reply.disablement_code());
    if (!disablement_is_fine(disablement)) critical.push_back("disablement:" + disablement);
    if (reply.is_cell_disabled()) critical.emplace_back("cell_disabled");
    if (reply.is_snr_persistently_low()) critical.emplace_back("snr_persistently_low");
    // The presence test keeps a missing group from being consulted at all; an absent group raises
    // nothing.
    if (reply.has_obstruction_stats() && reply.obstruction_stats().currently_obstructed())
        critical.emplace_back("currently_obstructed");
    if (reply.has_outage()) {
        const auto cause = outage_cause_name(reply.outage().cause());
        // Causes 0, 1 and 11 are let pass; 2 adds "outage:STOWED". Only the exact "UNKNOWN" is
        // exempt, so a cause without a row, such as 13, does count and adds "outage:UNKNOWN_13".
        if (cause != "UNKNOWN" && cause != "BOOTING" && cause != "SLEEPING") critical.push_back("outage:" + cause);
    }
    // Sorting has to come first, because unique drops only neighbouring equals. It also sets the
    // order readers see: "cell_disabled" comes before "disablement:IN_OCEAN", and that before
    // "motors_stuck", whatever order they were added in.
    std::ranges::sort(critical);
    const auto repeats = std::ranges::unique(critical);
    critical.erase(repeats.begin(), repeats.end());
    return critical;
}

// Builds the complete document apart from the sections dish_status adds afterwards. The lists and
// the two names are worked out once at the top and reused, so the summary, the alerts section and
// the top-level lists cannot disagree. The optional arguments become null when empty, and now
// supplies only polled_at_unix.
object status_document(std::string_view endpoint, std::uint64_t api_version, const std::optional<value>& api_status,
                       const dish_api::DishGetStatusResponse& reply, const std::optional<value>& location,
                       const std::optional<std::string>& location_error, Clock::System now) {
    const auto active = active_alerts(reply);
    const auto critical = critical_alerts(reply, active);
    const auto disablement = enum_name(kDisablementCode, reply.disablement_code());
    const auto mobility = enum_name(kMobilityClass, reply.mobility_class());
    // Active alerts that are not critical do not count: a dish with only "roaming" set is healthy
    // and its state is "ok", while one with "motors_stuck" is not and reads "attention".
    const bool healthy = critical.empty() && disablement_is_fine(disablement) && !reply.is_cell_disabled();

    value outage = nullptr;
    // The summary says "UNKNOWN" both for no outage at all and for an outage of cause 0. The
    // outage member tells them apart, being null only in the first case.
    std::string summary_outage_cause = "UNKNOWN";
    if (reply.has_outage()) {
        const auto& o = reply.outage();
        summary_outage_cause = outage_cause_name(o.cause());
        // duration_s is derived from duration_ns in double, so 1500000000 is written as 1.5; the
        // nanosecond count stays beside it for readers that need it exact.
        outage = sorted_object({
            {"cause", text(summary_outage_cause)},
            {"cause_raw", o.cause()},
            {"did_switch", o.did_switch()},
            {"duration_ns", o.duration_ns()},
            {"duration_s", reading(static_cast<double>(o.duration_ns()) / 1e9)},
            {"start_timestamp_ns", o.start_timestamp_ns()},
        });
    }

    // Repeats a few values from the detailed sections so that a reader can judge the dish from
    // this object alone. They come from the same variables or reply fields, and a change to one
    // place should keep the other in step.
    auto summary = sorted_object({
        {"class_of_service", text(enum_name(kClassOfService, reply.class_of_service()))},
        {"disablement_code", text(disablement)},
        {"healthy", healthy},
        {"is_cell_disabled", reply.is_cell_disabled()},
        {"mobility_class", text(mobility)},
        {"outage_cause", text(summary_outage_cause)},
        {"state", healthy ? "ok" : "attention"},
        {"subscription_inference", inference_json(mobility, disablement)},
    });

    // Location and its error are handled independently: each is copied if given and null if not,
    // and no rule here says that exactly one is set.
    value location_value = nullptr;
    if (location) location_value = *location;
    value location_error_value = nullptr;
    if (location_error) location_error_value = boost::json::string(*location_error);
    value api_status_value = nullptr;
    if (api_status) api_status_value = *api_status;

    // Every key below is written whatever the reply holds, with null for a missing group, so
    // readers can rely on the keys being there. reachable must stay a boolean true, since
    // cache_ttl_secs looks for exactly that when it picks the shorter time to live.
    return sorted_object({
        {"active_alerts", text_array(active)},
        {"alerts", alerts_json(reply, active, critical)},
        {"alignment", alignment_json(reply)},
        {"api_status", std::move(api_status_value)},
        {"api_version", api_version},
        {"boresight", sorted_object({{"azimuth_deg", reading(reply.boresight_azimuth_deg())},
                                     {"elevation_deg", reading(reply.boresight_elevation_deg())}})},
        {"critical_alerts", text_array(critical)},
        {"device", json::nullable(device_info_json(present(reply.has_device_info(), reply.device_info())))},
        {"device_state", json::nullable(device_state_json(present(reply.has_device_state(), reply.device_state())))},
        {"endpoint", text(endpoint)},
        {"gps", gps_json(reply)},
        {"hardware", hardware_json(reply)},
        {"initialization_duration_seconds", initialization_json(reply)},
        {"location", std::move(location_value)},
        {"location_error", std::move(location_error_value)},
        {"obstruction", obstruction_json(reply)},
        {"outage", std::move(outage)},
        {"performance", performance_json(reply)},
        {"polled_at_unix", unix_seconds(now)},
        {"reachable", true},
        {"ready_states", ready_states_json(reply)},
        {"reboot", sorted_object({{"reason", text(enum_name(kRebootReason, reply.reboot_reason()))},
                                  {"reason_raw", reply.reboot_reason()}})},
        {"service", service_json(reply)},
        {"software_update", software_update_json(reply)},
        {"summary", std::move(summary)},
    });
}

}  // namespace brix::starlink
