/*
 * Applies one decoded frame at a time to the shared telemetry cells. handle_frame reads the
 * clocks, decides whether the flight controller sent the frame, and passes it to the handler for
 * its message, which overwrites a field only with a value that passes its checks or with a defined
 * "none". Handlers also feed each other through the position cell: heartbeats set the armed flag
 * and GPS reports the fix, and a later position message needs both before it records a home.
 * Counts and the time of the last flight-controller data are updated after the handler has run.
 */
#include "services/telemetry/link/message_handler.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "services/telemetry/mavlink/messages.hpp"
#include "services/telemetry/telemetry_log.hpp"
#include "services/telemetry/views/ardupilot_modes.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::telemetry {
namespace {

namespace msg_id = mavlink::msg_id;

// The component id a frame must carry to count as the flight controller's.
constexpr std::uint8_t kFlightControllerComponent = 1;
constexpr std::uint8_t kAutopilotInvalid = 8;
// MAV_TYPEs that are never the vehicle: generic, ground station, onboard controller, gimbal, camera.
constexpr std::array<std::uint8_t, 5> kNotVehicleTypes{0, 6, 18, 26, 30};
// MAVLink's "unknown" for unsigned 16-bit fields.
constexpr std::uint16_t kUnknown16 = 65535;
constexpr std::uint8_t kSatellitesUnknown = 255;
constexpr std::uint8_t kMaxSatellites = 64;
constexpr std::uint8_t kFirstInvalidFix = 9;
constexpr std::uint8_t kFix3d = 3;
constexpr float kDegreesPerRadian = 57.29578F;

// Both clocks read once per frame, so everything one frame writes carries the same time. The
// steady reading serves ages and durations, which a change of the system clock must not disturb;
// the unix seconds are for times that are reported.
struct Now {
    Clock::Steady steady;
    std::uint64_t unix_s;
};

}  // namespace

// Works as a list of accepted messages followed by a sender check. A message missing from the list
// is refused whoever sent it, so a new position message must be added here as well as in
// on_position_message. Heartbeats get a further look at their content, since ground stations,
// gimbals and cameras send them too and one of those must not become the observed vehicle.
bool from_flight_controller(const TelemetryCells& cells, const mavlink::MavlinkFrame& frame) {
    switch (frame.msg_id) {
        case msg_id::kHeartbeat: {
            const auto heartbeat = mavlink::decode_heartbeat(frame);
            if (heartbeat.autopilot == kAutopilotInvalid ||
                std::ranges::find(kNotVehicleTypes, heartbeat.type) != kNotVehicleTypes.end()) {
                return false;
            }
            break;
        }
        case msg_id::kSysStatus:
        case msg_id::kGpsRawInt:
        case msg_id::kGpsStatus:
        case msg_id::kAttitude:
        case msg_id::kGlobalPositionInt:
        case msg_id::kVfrHud:
        case msg_id::kLogEntry:
        case msg_id::kAutopilotVersion:
        case msg_id::kStatusText:
            break;
        default:
            return false;
    }
    return frame.comp_id == kFlightControllerComponent &&
           cells.fc_link.read([&](const FcLinkState& fc) { return fc.accepts_sysid(frame.sys_id); });
}

namespace {

template <class T>
T saturating_add(T a, T b) {
    // Compares against the room left instead of adding first, because an unsigned sum would wrap.
    // With 8-bit values, 250 + 10 finds 250 > 255 - 10 and gives 255.
    return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : a + b;
}

// Stores a coordinate only inside the ranges a real position lies in.
void set_lat(VehiclePosition& p, std::int32_t lat_e7) {
    // Degrees arrive scaled by 1e7: 473977420 becomes 47.397742. A value outside the range leaves
    // the previous latitude in place.
    if (const double lat = lat_e7 / 1e7; std::abs(lat) <= 90) p.lat = lat;
}
void set_lon(VehiclePosition& p, std::int32_t lon_e7) {
    if (const double lon = lon_e7 / 1e7; std::abs(lon) <= 180) p.lon = lon;
}
void set_alt(VehiclePosition& p, std::int32_t alt_mm) {
    if (const float alt = static_cast<float>(alt_mm) / 1000.0F; alt >= -1000 && alt <= 100000) p.alt = alt;
}
// 9000 becomes 90 degrees. The unknown value 65535 becomes 655.35 and fails the limit, so callers
// may pass it without a test of their own.
void set_heading(VehiclePosition& p, std::uint16_t centidegrees) {
    if (const float heading = centidegrees / 100.0F; heading <= 360) p.heading = heading;
}
void set_groundspeed(VehiclePosition& p, float cm_per_s) {
    if (const float speed = cm_per_s / 100.0F; speed <= 1000) p.groundspeed = speed;
}
void set_angle(float& angle, float radians, float limit) {
    // The finite test drops NaN and infinity, which can arrive in a float field; the last good
    // angle then stays.
    if (const float degrees = radians * kDegreesPerRadian; std::isfinite(degrees) && std::abs(degrees) <= limit) {
        angle = degrees;
    }
}

// Turns the armed flag of successive heartbeats into arm and disarm events. stats.armed is empty
// until the first heartbeat, so there are three cases: no earlier state, a change to armed, and a
// change to disarmed. A repeated state changes no statistics.
void update_arm_stats(TelemetryCells& cells, bool armed, const Now& now) {
    cells.arm_stats.with([&](ArmStats& stats) {
        if (!stats.armed) {
            // A vehicle already armed at the first heartbeat starts the timer from now, but counts
            // as no arming because the change itself was not seen.
            if (armed) stats.armed_since = now.steady;
        } else if (!*stats.armed && armed) {
            stats.armed_since = now.steady;
            stats.last_arm_unix_s = now.unix_s;
            stats.arm_count = saturating_add<std::uint32_t>(stats.arm_count, 1);
            cells.arm_state.arm_changes.fetch_add(1);
        } else if (*stats.armed && !armed) {
            if (stats.armed_since) {
                // Truncates to whole seconds: 12.9 s armed adds 12.
                const auto held = std::chrono::duration_cast<std::chrono::seconds>(now.steady - *stats.armed_since);
                stats.total_armed_s =
                    saturating_add<std::uint64_t>(stats.total_armed_s, static_cast<std::uint64_t>(held.count()));
                stats.armed_since.reset();
            }
            stats.last_disarm_unix_s = now.unix_s;
            // Forgetting the home here is what lets the next arming record a new one, since
            // on_global_position_int fills it only while it is empty.
            stats.home_lat.reset();
            stats.home_lon.reset();
            cells.arm_state.arm_changes.fetch_add(1);
        }
        stats.armed = armed;
        cells.arm_state.armed.store(armed);
    });
}

void on_heartbeat(TelemetryCells& cells, VehiclePosition& p, const mavlink::MavlinkFrame& frame, const Now& now) {
    const auto heartbeat = mavlink::decode_heartbeat(frame);
    p.armed = heartbeat.armed();
    update_arm_stats(cells, p.armed, now);
    // A number the tables do not know keeps the mode last shown.
    if (const auto mode = ardupilot::mode_name(heartbeat.type, heartbeat.custom_mode);
        mode != "UNKNOWN" || p.flight_mode.empty()) {
        // "UNKNOWN" gets here only while no mode has been stored yet.
        p.flight_mode = mode;
    }
    cells.fc_link.with([&](FcLinkState& fc) {
        fc.seen_heartbeat = true;
        fc.autopilot = heartbeat.autopilot;
        fc.vehicle_type = heartbeat.type;
        fc.observed_sys_id = frame.sys_id;
        // from_flight_controller has already required the frame's component id to equal this
        // constant.
        fc.observed_comp_id = kFlightControllerComponent;
        // The first heartbeat has no predecessor, so it sets the time but adds no interval.
        if (fc.last_heartbeat_at) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.steady - *fc.last_heartbeat_at);
            fc.last_heartbeat_interval_ms = static_cast<std::uint32_t>(
                std::clamp<std::int64_t>(ms.count(), 0, std::numeric_limits<std::uint32_t>::max()));
            fc.heartbeat_intervals_ms.push_back(fc.last_heartbeat_interval_ms);
        }
        fc.last_heartbeat_at = now.steady;
    });
}

void on_sys_status(VehiclePosition& p, const mavlink::MavlinkFrame& frame) {
    const auto status = mavlink::decode_sys_status(frame);
    // The voltage arrives in millivolts: 12600 becomes 12.6 V. The unknown value would read as
    // 65.5 V and pass the limit of 100, so it needs its own test.
    if (const float volts = status.voltage_battery / 1000.0F; status.voltage_battery != kUnknown16 && volts <= 100) {
        p.battery_voltage = volts;
    }
    // A negative percentage means the charge is not known; the last known one stays.
    if (status.battery_remaining >= 0) p.battery_remaining = static_cast<std::uint8_t>(status.battery_remaining);
}

void on_gps_raw_int(TelemetryCells& cells, VehiclePosition& p, const mavlink::MavlinkFrame& frame, const Now& now) {
    const auto gps = mavlink::decode_gps_raw_int(frame);
    // Fix types of 9 and above are stored as 0, which the test against kFix3d below treats as no
    // fix.
    p.fix_type = gps.fix_type < kFirstInvalidFix ? gps.fix_type : 0;
    // The unknown mark is tested before the cap; otherwise 255 would be shown as 64 satellites.
    p.satellites = gps.satellites_visible == kSatellitesUnknown ? 0 : std::min(gps.satellites_visible, kMaxSatellites);
    // Stamped with or without a fix: it records that GPS reports arrive, while fix_type says how
    // good they are.
    cells.gps_last_at.set(now.steady);
    // Without a 3D fix the coordinates become 0, which the home capture reads as "no position".
    // Altitude, speed and heading keep their last values.
    if (p.fix_type < kFix3d) {
        p.lat = 0;
        p.lon = 0;
        return;
    }
    set_lat(p, gps.lat);
    set_lon(p, gps.lon);
    set_alt(p, gps.alt);
    // The unknown value would become 655.35 m/s and pass the limit of 1000, so it is tested here.
    if (gps.vel != kUnknown16) set_groundspeed(p, gps.vel);
    if (gps.cog != kUnknown16) set_heading(p, gps.cog);
}

void on_gps_status(TelemetryCells& cells, VehiclePosition& p, const mavlink::MavlinkFrame& frame) {
    const auto status = mavlink::decode_gps_status(frame);
    if (status.satellites_visible == kSatellitesUnknown) return;
    p.satellites = std::min(status.satellites_visible, kMaxSatellites);
    // Zero satellites withdraws the fix, the coordinates and the time of the last GPS report; any
    // other count changes only the satellite number.
    if (status.satellites_visible != 0) return;
    p.fix_type = 0;
    p.lat = 0;
    p.lon = 0;
    cells.gps_last_at.set(std::nullopt);
}

void on_attitude(VehiclePosition& p, const mavlink::MavlinkFrame& frame) {
    const auto attitude = mavlink::decode_attitude(frame);
    // Each angle is checked on its own, so a bad roll does not hold back a good pitch or yaw.
    set_angle(p.roll, attitude.roll, 180);
    set_angle(p.pitch, attitude.pitch, 90);
    set_angle(p.yaw, attitude.yaw, 360);
}

void on_global_position_int(TelemetryCells& cells, VehiclePosition& p, const mavlink::MavlinkFrame& frame,
                            const Now& now) {
    const auto position = mavlink::decode_global_position_int(frame);
    set_lat(p, position.lat);
    set_lon(p, position.lon);
    set_alt(p, position.alt);
    // Ground speed is the length of the horizontal velocity, in cm/s: components 300 and 400 give
    // 500, stored as 5 m/s.
    set_groundspeed(p, std::hypot(static_cast<float>(position.vx), static_cast<float>(position.vy)));
    set_heading(p, position.hdg);
    // The home is the first good position after arming.
    const bool fresh = gps_is_fresh(cells.gps_last_at.get(), now.steady);
    // This message carries no fix quality, so the fix from the last GPS report decides. The
    // coordinates tested are the stored ones, and a zero in either counts as no position.
    if (!fresh || !p.armed || p.fix_type < kFix3d || p.lat == 0 || p.lon == 0) return;
    cells.arm_stats.with([&](ArmStats& stats) {
        // Later positions of the same armed period leave the home alone.
        if (stats.home_lat) return;
        stats.home_lat = p.lat;
        stats.home_lon = p.lon;
    });
}

void on_vfr_hud(VehiclePosition& p, const mavlink::MavlinkFrame& frame) {
    const float airspeed = mavlink::decode_vfr_hud(frame).airspeed;
    // Negative zero passes the >= 0 test and equals 0, so the last step replaces it with plain 0.
    if (std::isfinite(airspeed) && airspeed >= 0 && airspeed <= 1000) p.airspeed = airspeed == 0 ? 0.0F : airspeed;
}

// The messages that write the vehicle's position cell, all under one hold of its lock.
void on_position_message(TelemetryCells& cells, const mavlink::MavlinkFrame& frame, const Now& now) {
    // Handlers lock the arm statistics, link state and GPS time inside this hold, which makes
    // position the outer lock. Code that takes it while holding one of those would reverse the
    // order and could deadlock.
    cells.position.with([&](VehiclePosition& p) {
        switch (frame.msg_id) {
            case msg_id::kHeartbeat:
                on_heartbeat(cells, p, frame, now);
                break;
            case msg_id::kSysStatus:
                on_sys_status(p, frame);
                break;
            case msg_id::kGpsRawInt:
                on_gps_raw_int(cells, p, frame, now);
                break;
            case msg_id::kGpsStatus:
                on_gps_status(cells, p, frame);
                break;
            case msg_id::kAttitude:
                on_attitude(p, frame);
                break;
            case msg_id::kGlobalPositionInt:
                on_global_position_int(cells, p, frame, now);
                break;
            case msg_id::kVfrHud:
                on_vfr_hud(p, frame);
                break;
            default:
                break;
        }
    });
}

void on_log_entry(TelemetryCells& cells, const mavlink::MavlinkFrame& frame, const Now& now) {
    const auto entry = mavlink::decode_log_entry(frame);
    cells.fc_logs.with([&](FcLogList& logs) {
        logs.last_entry_at = now.steady;
        logs.refreshed_unix_s = now.unix_s;
        // A reply announcing zero logs describes an empty list, not a log, so it clears the
        // entries and stores nothing.
        logs.empty = entry.num_logs == 0;
        if (logs.empty) {
            logs.entries.clear();
            return;
        }
        // Keyed by log id, so a repeated reply replaces the earlier entry.
        logs.entries[entry.id] = FcLogEntry{.id = entry.id,
                                            .num_logs = entry.num_logs,
                                            .last_log_num = entry.last_log_num,
                                            .time_utc = entry.time_utc,
                                            .size = entry.size,
                                            .received_unix_s = now.unix_s};
    });
}

void on_status_text(TelemetryCells& cells, const mavlink::MavlinkFrame& frame, const Now& now) {
    const auto message = mavlink::decode_status_text(frame);
    const auto valid = text::to_valid_utf8(message.text);
    const auto trimmed = text::trim(valid);
    // Text that is blank once cleaned and trimmed adds no log entry.
    if (trimmed.empty()) return;
    cells.status_texts.with([&](StatusTextLog& log) {
        log.push_back(StatusText{.text = std::string(trimmed),
                                 .severity = message.severity,
                                 .received_at = now.steady,
                                 .unix_s = now.unix_s});
    });
}

void on_autopilot_version(TelemetryCells& cells, const mavlink::MavlinkFrame& frame, const Now& now) {
    const auto version = mavlink::decode_autopilot_version(frame).flight_sw_version;
    const auto fc = cells.fc_link.with([&](FcLinkState& link) {
        // The version packs one number per byte from the top, and each cast keeps the low 8 bits:
        // 0x04050300 gives 4, 5 and 3. The lowest byte is not used.
        link.fw_major = static_cast<std::uint8_t>(version >> 24);
        link.fw_minor = static_cast<std::uint8_t>(version >> 16);
        link.fw_patch = static_cast<std::uint8_t>(version >> 8);
        link.version_received_at = now.steady;
        // Returns a copy, so the log line below is written after the lock is released.
        return link;
    });
    telemetry_log()->info("FC AUTOPILOT_VERSION: {}.{}.{} (autopilot={})", fc.fw_major, fc.fw_minor, fc.fw_patch,
                          fc.autopilot);
}

}  // namespace

void handle_frame(TelemetryCells& cells, const Clock& clock, const mavlink::MavlinkFrame& frame) {
    const Now now{clock.steady_now(), unix_seconds(clock.system_now())};
    // Decided before the dispatch, so a heartbeat is judged by the link state as it stood before
    // that heartbeat updates it.
    const bool from_fc = from_flight_controller(cells, frame);
    switch (frame.msg_id) {
        case msg_id::kLogEntry:
            on_log_entry(cells, frame, now);
            break;
        // Not among the messages from_flight_controller accepts, so it is stored whoever sent it
        // and does not refresh last_fc_data_at.
        case msg_id::kRadioStatus:
            cells.radio.set(RadioStatus{.message = mavlink::decode_radio_status(frame), .received_at = now.steady});
            break;
        case msg_id::kStatusText:
            on_status_text(cells, frame, now);
            break;
        case msg_id::kAutopilotVersion:
            if (from_fc) on_autopilot_version(cells, frame, now);
            break;
        default:
            if (from_fc) on_position_message(cells, frame, now);
            break;
    }
    cells.frames_parsed_ok.fetch_add(1);
    cells.message_counts.count(frame.msg_id);
    if (from_fc) {
        // Refreshed even when the handler rejected the values: it shows that the flight controller
        // is talking, not that its data is good.
        cells.last_fc_data_at.set(now.steady);
        cells.fc_data_since_start.store(true);
    }
}

}  // namespace brix::telemetry
