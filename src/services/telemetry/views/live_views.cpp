/*
 * Builds JSON from the telemetry service's current state for read-only views. Each function copies
 * what it needs out of the service, then formats the copy. Objects go through sorted_object,
 * except the position record, which is written as text to keep its own field order. live_json
 * calls the other builders and joins their results under one object. Absent values become null
 * where the field is optional, and ages are worked out from the service's own clock.
 */
#include "services/telemetry/views/live_views.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <string_view>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "json/sorted_object.hpp"
#include "services/telemetry/views/status_report.hpp"
#include "text/number_text.hpp"

namespace brix::telemetry {
namespace {

using json::sorted_object;

// The position in the array is the severity number, from 0 for EMERGENCY to 7 for DEBUG, so the
// order must stay. From 8 upwards severity_label answers UNKNOWN.
constexpr std::array<std::string_view, 8> kSeverityLabels{"EMERGENCY", "ALERT",  "CRITICAL", "ERROR",
                                                          "WARNING",   "NOTICE", "INFO",     "DEBUG"};

std::string_view severity_label(std::uint8_t severity) {
    return severity < kSeverityLabels.size() ? kSeverityLabels[severity] : "UNKNOWN";
}

// Whole seconds from then to now; 0 if the clock reads earlier.
std::uint64_t seconds_since(Clock::Steady then, Clock::Steady now) {
    // Without this check a negative difference cast to unsigned would become an enormous age.
    // Fractions are cut off, so 2.9 s counts as 2.
    if (now < then) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - then).count());
}

boost::json::value optional_degrees(const std::optional<double>& degrees) {
    // JSON has no number for NaN or infinity, so these become null just like a missing value.
    if (!degrees || !std::isfinite(*degrees)) return nullptr;
    return *degrees;
}

boost::json::value optional_unix_s(const std::optional<std::uint64_t>& unix_s) {
    if (!unix_s) return nullptr;
    return *unix_s;
}

boost::json::object position_object(const VehiclePosition& p) {
    // Widened exactly: a free-form document carries every number in double precision.
    const auto wide = [](float value) { return static_cast<double>(value); };
    // Widening shows the float's exact value: 12.3 is written as about 12.30000019, where
    // position_record_text gives 12.3.
    return sorted_object({
        {"airspeed", wide(p.airspeed)},
        {"alt", wide(p.alt)},
        {"armed", p.armed},
        {"battery_remaining", p.battery_remaining},
        {"battery_voltage", wide(p.battery_voltage)},
        {"fix_type", p.fix_type},
        {"flight_mode", boost::json::string(p.flight_mode)},
        {"groundspeed", wide(p.groundspeed)},
        {"heading", wide(p.heading)},
        {"lat", p.lat},
        {"lon", p.lon},
        {"pitch", wide(p.pitch)},
        {"roll", wide(p.roll)},
        {"satellites", p.satellites},
        {"yaw", wide(p.yaw)},
    });
}

}  // namespace

std::string position_record_text(const TelemetryService& service) {
    const auto p = service.position();
    using text::json_number;
    // The arguments are matched to the placeholders by position alone, so a new field has to go
    // into the same place in both. Doubled braces print as single ones. The flight mode is
    // serialized as a JSON string, which adds its quotes and escapes what the text may contain.
    return fmt::format(R"({{"lat":{},"lon":{},"alt":{},"heading":{},"groundspeed":{},"airspeed":{},"satellites":{},)"
                       R"("fix_type":{},"armed":{},"flight_mode":{},"battery_voltage":{},"battery_remaining":{},)"
                       R"("pitch":{},"roll":{},"yaw":{}}})",
                       json_number(p.lat), json_number(p.lon), json_number(p.alt), json_number(p.heading),
                       json_number(p.groundspeed), json_number(p.airspeed), p.satellites, p.fix_type, p.armed,
                       boost::json::serialize(boost::json::string(p.flight_mode)), json_number(p.battery_voltage),
                       p.battery_remaining, json_number(p.pitch), json_number(p.roll), json_number(p.yaw));
}

boost::json::object status_texts_json(const TelemetryService& service) {
    // The log is copied out inside read, so the JSON is built from the copy without holding up
    // writers of the cell.
    const auto texts = service.cells().status_texts.read([](const StatusTextLog& log) { return log.to_vector(); });
    boost::json::array messages;
    messages.reserve(texts.size());
    for (auto text = texts.rbegin(); text != texts.rend(); ++text) {
        messages.push_back(sorted_object({
            {"severity", text->severity},
            {"severity_label", boost::json::string(severity_label(text->severity))},
            {"text", boost::json::string(text->text)},
            {"unix_s", text->unix_s},
        }));
    }
    return sorted_object({{"messages", std::move(messages)}});
}

boost::json::object arm_stats_json(const TelemetryService& service) {
    const auto stats = service.cells().arm_stats.get();
    // An armed state not yet known is shown as false.
    const bool armed = stats.armed.value_or(false);
    const auto now = service.clock().steady_now();
    // Stays 0 unless the vehicle is armed and the start is known: armed 90.5 s ago gives 90.
    const std::uint64_t current = armed && stats.armed_since ? seconds_since(*stats.armed_since, now) : 0;
    return sorted_object({
        {"arm_count", stats.arm_count},
        {"armed", armed},
        {"current_armed_s", current},
        {"home_lat", optional_degrees(stats.home_lat)},
        {"home_lon", optional_degrees(stats.home_lon)},
        {"last_arm_unix_s", optional_unix_s(stats.last_arm_unix_s)},
        {"last_disarm_unix_s", optional_unix_s(stats.last_disarm_unix_s)},
        {"total_armed_s", stats.total_armed_s},
    });
}

boost::json::object radio_status_json(const TelemetryService& service) {
    const auto radio = service.cells().radio.get();
    // Read after the cell was copied, so a report that came in before the copy is not dated later
    // than now.
    const auto now = service.clock().steady_now();
    const auto& m = radio.message;
    return sorted_object({
        {"fixed", m.fixed},
        {"noise", m.noise},
        {"received_at_s_ago",
         radio.received_at ? boost::json::value(seconds_since(*radio.received_at, now)) : boost::json::value(nullptr)},
        {"remnoise", m.remnoise},
        {"remrssi", m.remrssi},
        {"rssi", m.rssi},
        {"rxerrors", m.rxerrors},
        {"txbuf", m.txbuf},
    });
}

boost::json::object message_rates_json(const TelemetryService& service) {
    std::vector<json::Member> counts;
    for (const auto& [name, count] : service.message_counts()) counts.emplace_back(std::string(name), count);
    const auto since_epoch = service.clock().system_now().time_since_epoch();
    // A wall clock set before 1970 gives 0, since a negative count would wrap round in the
    // unsigned cast below.
    const auto unix_ms =
        since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return sorted_object({
        {"counts", sorted_object(std::move(counts))},
        {"sampled_at_unix_ms", static_cast<std::uint64_t>(unix_ms)},
    });
}

boost::json::object live_json(const TelemetryService& service) {
    // Takes the bare array out of its wrapper object, so that the result holds messages as a list
    // and not as an object with another messages inside. The temporary object lives until the end
    // of this statement, long enough for the move.
    auto messages = std::move(status_texts_json(service).at("messages"));
    auto status = status_json(service);
    auto position = position_object(service.position());
    return sorted_object({
        {"messages", std::move(messages)},
        {"status", std::move(status)},
        {"position", std::move(position)},
        {"fc_firmware", fc_identity(service)},
        {"arm_stats", arm_stats_json(service)},
        {"radio_status", radio_status_json(service)},
    });
}

}  // namespace brix::telemetry
