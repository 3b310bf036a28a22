/*
 * Turns the telemetry service's current readings into JSON objects built through sorted_object.
 * status_json takes the run flag, the data age, one clock reading and one copy of the link state,
 * then hands them to small builders, one for each section, so that sections sharing a value agree
 * on it. The GPS builder goes back to the service for its own readings. Missing measurements come
 * out as null rather than as a made-up number. fc_identity gives the firmware section by itself,
 * through the same builder that the full report uses.
 */
#include "services/telemetry/views/status_report.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "json/sorted_object.hpp"

namespace brix::telemetry {
namespace {

using json::sorted_object;

// Also the index of "ArduPilot" in kAutopilotNames; the two must stay in step, or the report would
// name one autopilot and accept another.
constexpr std::uint8_t kArduPilot = 3;
// The oldest firmware the vantor integration works with; the patch version plays no part.
constexpr std::uint8_t kRequiredMajor = 4;
constexpr std::uint8_t kRequiredMinor = 4;
// Both limits are exclusive. Data 9 s old is connected and 10 s old is stale; 3599 s is still
// stale, while from 3600 s link_state goes back to "initializing".
constexpr std::uint64_t kConnectedBelowS = 10;
constexpr std::uint64_t kStaleBelowS = 3600;
// As a double this is exactly 4294967295, about 49.7 days in milliseconds, so clamping to it adds
// no rounding of its own.
constexpr double kMaxMs = std::numeric_limits<std::uint32_t>::max();

// The index is the autopilot type number. Slots filled with "Unknown" hold the later names in
// place: PX4 has to stay at index 12, so removing a filler would shift every name after it.
constexpr std::array<std::string_view, 18> kAutopilotNames{
    "Generic", "Unknown",     "Unknown",  "ArduPilot", "OpenPilot", "Generic waypoints only",
    "Unknown", "Unknown",     "Unknown",  "Unknown",   "Unknown",   "Unknown",
    "PX4",     "SMACCMPilot", "AutoQuad", "Armazila",  "Aerob",     "ASLUAV"};

// The type comes from the link as a byte, so 18 to 255 lie past the table and need the bounds
// check.
std::string_view autopilot_name(std::uint8_t type) {
    return type < kAutopilotNames.size() ? kAutopilotNames[type] : "Unknown";
}

// The case numbers have gaps; a type in a gap, such as 7, and one above 30 both end in the
// default.
std::string_view vehicle_name(std::uint8_t type) {
    switch (type) {
        case 0:
            return "Generic";
        case 1:
            return "Fixed-wing";
        case 2:
            return "Quadrotor";
        case 3:
            return "Coaxial helicopter";
        case 4:
            return "Helicopter";
        case 5:
            return "Antenna tracker";
        case 6:
            return "GCS";
        case 10:
            return "Ground rover";
        case 11:
            return "Surface boat";
        case 12:
            return "Submarine";
        case 13:
            return "Hexarotor";
        case 14:
            return "Octorotor";
        case 18:
            return "Onboard companion";
        case 26:
            return "Gimbal";
        case 27:
            return "ADSB";
        case 30:
            return "Camera";
        default:
            return "Unknown";
    }
}

// Whole milliseconds from then to now; 0 if the clock reads earlier.
std::uint64_t ms_since(Clock::Steady then, Clock::Steady now) {
    // Without this check a negative difference would wrap to a huge unsigned age.
    if (now < then) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count());
}

// Saturates instead of cutting off high bits: 4294967296 becomes 4294967295, not 0.
std::uint64_t capped_ms(std::uint64_t ms) {
    return std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max());
}

// Clamps before converting, since turning a double outside the integer's range into an integer is
// undefined. The fraction is dropped, so 1000.9 gives 1000.
boost::json::value whole_ms(double ms) {
    return static_cast<std::uint64_t>(std::clamp(ms, 0.0, kMaxMs));
}

// The two fields are set together, so the note gives the reason for the value of ready.
struct Identity {
    std::string note;
    bool ready = false;
};

// Runs the checks in order of dependence and returns at the first that fails. The version numbers
// are compared only after a version reply has arrived; before that the note says the reply is
// awaited rather than that the firmware is too old.
Identity identity_note(const FcLinkState& link) {
    if (!link.seen_heartbeat) return {"no FC heartbeat seen yet", false};
    if (link.autopilot != kArduPilot)
        return {fmt::format("FC autopilot type {} is not ArduPilot ({})", link.autopilot, kArduPilot), false};
    if (!link.version_received_at) return {"ArduPilot detected \u2014 awaiting AUTOPILOT_VERSION reply", false};
    // Pairs compare by major first, then minor: 4.3.9 is refused, 4.4.0 passes, and 5.0.0 passes
    // although its minor is below 4.
    if (std::pair(link.fw_major, link.fw_minor) < std::pair(kRequiredMajor, kRequiredMinor)) {
        return {fmt::format("ArduPlane {}.{}.{} is older than required {}.{}.0", link.fw_major, link.fw_minor,
                            link.fw_patch, kRequiredMajor, kRequiredMinor),
                false};
    }
    return {fmt::format("ArduPlane {}.{}.{}", link.fw_major, link.fw_minor, link.fw_patch), true};
}

// The raw type numbers stand beside the names, so two types that both read "Unknown" can still be
// told apart. The firmware numbers are written even before a version reply, so a reader must check
// autopilot_version_received before using them.
boost::json::object identity_json(const FcLinkState& link) {
    auto [note, ready] = identity_note(link);
    return sorted_object({
        {"autopilot_name", boost::json::string(autopilot_name(link.autopilot))},
        {"autopilot_type", link.autopilot},
        {"autopilot_version_received", link.version_received_at.has_value()},
        {"fw_major", link.fw_major},
        {"fw_minor", link.fw_minor},
        {"fw_patch", link.fw_patch},
        {"note", boost::json::string(note)},
        {"observed_comp_id", link.observed_comp_id},
        {"observed_sys_id", link.observed_sys_id},
        {"seen_heartbeat", link.seen_heartbeat},
        {"vantor_ready", ready},
        {"vehicle_name", boost::json::string(vehicle_name(link.vehicle_type))},
        {"vehicle_type", link.vehicle_type},
    });
}

// Heartbeat timing: the last gap, and the mean and population deviation of the kept gaps.
boost::json::object link_json(const FcLinkState& link, bool running, std::uint64_t seconds_since_data,
                              Clock::Steady now) {
    // Uses the heartbeat stamp when there is one. Without it a running service falls back to its
    // data age in seconds, and a stopped one leaves null. The fallback checks the size before
    // multiplying by 1000, because a very large age would wrap to a small number; it saturates
    // instead and is then capped.
    boost::json::value ms_ago = nullptr;
    if (link.last_heartbeat_at)
        ms_ago = capped_ms(ms_since(*link.last_heartbeat_at, now));
    else if (running)
        ms_ago = capped_ms(seconds_since_data > std::numeric_limits<std::uint64_t>::max() / 1000
                               ? std::numeric_limits<std::uint64_t>::max()
                               : seconds_since_data * 1000);

    const auto intervals = link.heartbeat_intervals_ms.to_vector();
    boost::json::value mean_ms = nullptr;
    boost::json::value jitter_ms = nullptr;
    // With no gaps kept, both values stay null and the division by zero is avoided. A single gap
    // gives a jitter of 0.
    if (!intervals.empty()) {
        const auto count = static_cast<double>(intervals.size());
        double sum = 0;
        for (const auto interval : intervals) sum += interval;
        const double mean = sum / count;
        double squares = 0;
        // For gaps of 900 and 1100 ms the mean is 1000, the squares add up to 20000, and the root
        // of 20000 / 2 gives a jitter of 100 ms.
        for (const auto interval : intervals) squares += (interval - mean) * (interval - mean);
        mean_ms = whole_ms(mean);
        jitter_ms = whole_ms(std::sqrt(squares / count));
    }
    return sorted_object({
        {"heartbeat_jitter_ms", jitter_ms},
        {"heartbeat_mean_ms", mean_ms},
        {"heartbeat_sample_count", intervals.size()},
        {"last_heartbeat_interval_ms", link.last_heartbeat_interval_ms},
        {"last_heartbeat_ms_ago", ms_ago},
    });
}

// Looks the name up by a linear search; a name that is not in the snapshot counts as 0, so the
// report keeps the same keys.
std::uint64_t count_of(const MessageCounts::Snapshot& counts, std::string_view name) {
    const auto found = std::ranges::find(counts, name, &MessageCounts::Snapshot::value_type::first);
    return found == counts.end() ? 0 : found->second;
}

// The stamp, freshness, position and counts come from separate calls, so a message arriving in
// between can show in one and not in another.
boost::json::object gps_json(const TelemetryService& service, Clock::Steady now) {
    const auto last_raw = service.cells().gps_last_at.get();
    const bool fresh = service.gps_fresh();
    const auto position = service.position();
    // Only the exact pair 0, 0 is turned down as a position; a point on the equator such as 0,
    // 32.5 passes, which is why the two coordinates are joined by "or".
    const bool usable =
        position.fix_type >= 3 && position.satellites > 0 && (position.lat != 0.0 || position.lon != 0.0);
    const auto counts = service.message_counts();
    return sorted_object({
        {"counts", sorted_object({
                       {"global_position_int", count_of(counts, "global_position_int")},
                       {"gps_raw_int", count_of(counts, "gps_raw_int")},
                       {"gps_status", count_of(counts, "gps_status")},
                       {"heartbeat", count_of(counts, "heartbeat")},
                   })},
        {"fix_type", position.fix_type},
        {"raw_age_ms", last_raw ? boost::json::value(ms_since(*last_raw, now)) : boost::json::value(nullptr)},
        {"raw_fresh", fresh},
        {"satellites", position.satellites},
        {"usable_fix", usable},
    });
}

// With 990 good and 10 failed frames error_pct is 1.0. Before the first frame it is null, since 0
// / 0 has no meaning as a rate.
boost::json::object parse_json(std::uint64_t parsed_ok, std::uint64_t crc_failed) {
    const auto total = parsed_ok + crc_failed;
    return sorted_object({
        {"error_pct", total == 0
                          ? boost::json::value(nullptr)
                          : boost::json::value(100.0 * static_cast<double>(crc_failed) / static_cast<double>(total))},
        {"frames_crc_failed", crc_failed},
        {"frames_parsed_ok", parsed_ok},
    });
}

// Each counter is loaded by itself, so packets_rx may already include a packet that last_rx_unix_s
// does not yet reflect.
boost::json::object websocket_json(const RelayCounters& relay) {
    return sorted_object({
        {"clients", relay.clients.load()},
        {"drops", relay.drops.load()},
        {"last_rx_unix_s", relay.last_rx_unix_s.load()},
        {"last_tx_unix_s", relay.last_tx_unix_s.load()},
        {"packets_rx", relay.packets_rx.load()},
        {"packets_tx", relay.packets_tx.load()},
    });
}

// A link is connected only once the flight controller has spoken since this start; until then
// the time since the service was created says nothing about it.
std::string_view link_state(bool running, bool heard_since_start, std::uint64_t seconds_since_data) {
    // The order decides: a stopped service reads "stopped" however recent its data is.
    if (!running) return "stopped";
    if (!heard_since_start) return "initializing";
    if (seconds_since_data < kConnectedBelowS) return "connected";
    if (seconds_since_data < kStaleBelowS) return "stale";
    return "initializing";
}

}  // namespace

boost::json::object mavlink_tx_json(const TxQueueStats& tx) {
    return sorted_object({
        {"dropped", tx.dropped},
        {"errors", tx.errors},
        {"last_error_unix_s", tx.last_error_unix_s},
        {"last_queued_unix_s", tx.last_queued_unix_s},
        {"last_sent_unix_s", tx.last_sent_unix_s},
        {"queued", tx.queued},
        {"sent", tx.sent},
    });
}

// Shares identity_json with the fc_firmware section of status_json, so a key added there appears
// in both documents.
boost::json::object fc_identity(const TelemetryService& service) {
    return identity_json(service.fc_link_state());
}

boost::json::object status_json(const TelemetryService& service) {
    const auto& cells = service.cells();
    const bool running = service.running();
    const auto seconds_since_data = service.seconds_since_data();
    // The state is worked out once and "connected" is derived from its text below, so the two
    // fields cannot contradict each other. Renaming that state means changing the comparison too.
    const auto state = link_state(running, cells.fc_data_since_start.load(), seconds_since_data);
    // One reading serves the GPS age and the heartbeat age. A GPS message that arrives after it
    // has a later stamp, which ms_since reports as age 0.
    const auto now = service.clock().steady_now();
    // This copy feeds both fc_firmware and link, so the identity and the heartbeat figures belong
    // to the same moment.
    const auto link = service.fc_link_state();
    const auto parsed_ok = cells.frames_parsed_ok.load();
    const auto crc_failed = cells.frames_crc_failed.load();

    // One copy of the counters, so mavlink_tx_dropped equals the dropped field inside mavlink_tx.
    const auto tx = cells.tx_queue.stats();
    const auto transport = service.transport_status();
    // The order of the members here is free, as sorted_object arranges them at the end.
    std::vector<json::Member> members{
        {"running", running},
        {"seconds_since_data", seconds_since_data},
        {"connected", state == "connected"},
        {"state", boost::json::string(state)},
        {"mavlink_tx_dropped", tx.dropped},
        {"mavlink_tx", mavlink_tx_json(tx)},
        {"transport",
         sorted_object({
             {"last_error", transport.last_error ? boost::json::value(boost::json::string(*transport.last_error))
                                                 : boost::json::value(nullptr)},
             {"foreign_datagrams", transport.foreign_datagrams},
             {"last_error_unix_s", transport.last_error_unix_s},
             {"open", transport.open},
         })},
        {"transport_reopen_count", cells.transport_reopen_count.load()},
        {"rx_bytes_total", cells.rx_bytes.total()},
        {"rx_bytes_per_sec", service.rx_bytes_per_sec()},
        {"websocket", websocket_json(cells.ws_relay)},
    };
    members.emplace_back("gps", gps_json(service, now));
    members.emplace_back("fc_firmware", identity_json(link));
    members.emplace_back("parse", parse_json(parsed_ok, crc_failed));
    members.emplace_back("link", link_json(link, running, seconds_since_data, now));
    return sorted_object(std::move(members));
}

}  // namespace brix::telemetry
