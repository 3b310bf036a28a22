/*
 * Runs a fixed series of tests over the status document and collects an advisory for each that
 * fires. The lookup helpers turn a missing or wrongly typed member into "nothing", false or a
 * fallback text, so the tests need no shape checks of their own. Every hit goes through
 * recommendation, which keeps codes unique; the order of the tests is the order of the result.
 */
#include "services/dish/advisories.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "json/sorted_object.hpp"
#include "services/dish/readings.hpp"
#include "services/dish/status_readers.hpp"

namespace brix::starlink {
namespace {

using boost::json::object;
using boost::json::value;

// The member at the path of object names, or nothing when any step is missing or not an object.
const value* at_path(const object& document, std::initializer_list<std::string_view> path) {
    // The object the next name is looked up in. It turns null after a value that is no object,
    // which matters only if more names follow: for config, power_save_mode the last step finds a
    // boolean, the loop ends and that value is returned.
    const object* current = &document;
    const value* found = nullptr;
    for (const auto name : path) {
        if (current == nullptr) return nullptr;
        found = current->if_contains(name);
        if (found == nullptr) return nullptr;
        current = found->if_object();
    }
    return found;
}

// Any JSON number, read as a 64-bit floating-point value.
std::optional<double> number_at(const object& document, std::initializer_list<std::string_view> path) {
    const auto* found = at_path(document, path);
    if (found == nullptr || !found->is_number()) return std::nullopt;
    return found->to_number<double>();
}

// Only a JSON true counts; the number 1 or the text "true" gives false.
bool true_at(const object& document, std::initializer_list<std::string_view> path) {
    const auto* found = at_path(document, path);
    return found != nullptr && found->is_bool() && found->as_bool();
}

// The fallback stands in for a missing or non-text member. An empty string that is present is
// returned as it is.
std::string text_at(const object& document, std::initializer_list<std::string_view> path, std::string_view fallback) {
    const auto* found = at_path(document, path);
    if (found == nullptr || !found->is_string()) return std::string(fallback);
    return std::string(found->as_string());
}

bool holds(const std::vector<std::string>& list, std::string_view entry) {
    return std::ranges::find(list, entry) != list.end();
}

}  // namespace

void recommendation(boost::json::array& list, std::string_view severity, std::string_view code, std::string_view title,
                    std::string_view detail) {
    // The first advisory of a code wins: a later call with the same code is dropped even if its
    // severity or detail differs. Entries that are not objects or have no text code are passed
    // over.
    const bool known = std::ranges::any_of(list, [&](const value& item) {
        const auto* existing = item.if_object();
        if (existing == nullptr) return false;
        const auto* existing_code = existing->if_contains("code");
        return existing_code != nullptr && existing_code->is_string() && existing_code->as_string() == code;
    });
    if (known) return;
    list.emplace_back(json::sorted_object(
        {{"code", text(code)}, {"detail", text(detail)}, {"severity", text(severity)}, {"title", text(title)}}));
}

boost::json::array recommendations(const object& doc) {
    boost::json::array list;
    const auto critical = string_list(doc.if_contains("critical_alerts"));
    const auto active = string_list(doc.if_contains("active_alerts"));

    // The fallback is one of the three quiet values below, so a document without a summary raises
    // nothing. Any other code fires, including one this list has never heard of, and its name goes
    // into the detail.
    const auto disablement = text_at(doc, {"summary", "disablement_code"}, "UNKNOWN");
    if (disablement != "OKAY" && disablement != "UNKNOWN_STATE" && disablement != "UNKNOWN")
        recommendation(list, "critical", "starlink_disablement", "Starlink service is restricted",
                       fmt::format("Disablement code is {}. Check Starlink app/account for roaming, service address, "
                                   "country, overage, or motion-policy restrictions before relying on this link.",
                                   disablement));

    // Needs both halves: a plan class that is not meant for motion and the active alert that the
    // dish is moving. Either alone says nothing.
    const auto mobility = text_at(doc, {"summary", "mobility_class"}, "UNKNOWN");
    if ((mobility == "STATIONARY" || mobility == "NOMADIC") && holds(active, "moving_while_not_mobile"))
        recommendation(list, "critical", "starlink_motion_plan", "Dish reports movement without a mobile plan",
                       "Use a motion-capable Starlink plan/profile for flight. Stationary or portable-only service "
                       "can drop out in motion even when signal is otherwise good.");

    // The 15-second mean from the context section steps in only when the first member is missing
    // or not a number. A rate of 0 is a real reading and stops the search.
    auto rate = number_at(doc, {"performance", "pop_ping_drop_rate"});
    if (!rate) rate = number_at(doc, {"context", "performance_15s", "pop_ping_drop_rate"});
    // The rate is a fraction and the text shows percent: 0.03 just fires and reads "3.0%".
    if (rate && *rate >= 0.03)
        recommendation(list, "warn", "starlink_packet_loss", "Starlink packet loss is high",
                       fmt::format("Packet loss is about {:.1f}%. Lower video bitrate/FEC aggressiveness and check "
                                   "obstruction or thermal alerts before flight.",
                                   *rate * 100));

    auto latency = number_at(doc, {"performance", "pop_ping_latency_ms"});
    if (!latency) latency = number_at(doc, {"context", "performance_15s", "pop_ping_latency_ms"});
    // The test uses the unrounded value and the text a rounded one, so 119.6 stays quiet although
    // it would print as 120.
    if (latency && *latency >= 120)
        recommendation(list, "warn", "starlink_latency_high", "Starlink latency is high",
                       fmt::format("POP latency is about {:.0f} ms. Expect video jitter; prefer the camera "
                                   "Auto/low-bitrate profile and avoid large downloads during flight.",
                                   *latency));

    const auto speed = number_at(doc, {"service", "eth_speed_mbps"});
    // A speed of 0 is left out, so it raises no advisory; 100 fires and 1000 does not.
    if (speed && *speed > 0 && *speed < 1000)
        recommendation(list, "warn", "starlink_slow_ethernet", "Starlink Ethernet negotiated below gigabit",
                       fmt::format("Dish Ethernet speed reports {:.0f} Mbps. Reseat/replace the cable or adapter; bad "
                                   "Ethernet can add packet loss before the satellite link.",
                                   *speed));

    // Either source is enough. A false in one does not cancel a true in the other.
    if (true_at(doc, {"obstruction", "currently_obstructed"}) ||
        true_at(doc, {"context", "obstruction", "currently_obstructed"}))
        recommendation(list, "critical", "starlink_obstructed", "Starlink is currently obstructed",
                       "Move the terminal or aircraft ground station until obstruction clears. Obstruction is a "
                       "direct cause of long video stalls and reconnects.");

    if (true_at(doc, {"config", "power_save_mode"}))
        recommendation(list, "warn", "starlink_power_save", "Starlink power save is enabled",
                       "Disable Starlink power save for flight. Sleep windows can make the uplink disappear even "
                       "when the Pi and camera are healthy.");

    // The exact name "FAILED" is required, so an absent diagnostics section or any other result
    // stays quiet.
    if (text_at(doc, {"diagnostics", "hardware_self_test"}, "") == "FAILED") {
        const auto codes = string_list(at_path(doc, {"diagnostics", "hardware_self_test_codes"}));
        // The codes go in brackets with their leading blank, so the sentence reads "reports
        // failure (A, B);" with codes and "reports failure;" without.
        const auto suffix = codes.empty() ? std::string() : fmt::format(" ({})", fmt::join(codes, ", "));
        recommendation(list, "critical", "starlink_self_test_failed", "Starlink hardware self-test failed",
                       fmt::format("Self-test reports failure{}; inspect terminal power, Ethernet, GPS, IMU, and "
                                   "temperature before flight.",
                                   suffix));
    }

    // Judges the newest finite sample of the history, not an average. 0 W is left out like the
    // zero Ethernet speed, so 24.9 fires while 0 and 25 do not.
    const auto power = number_at(doc, {"history", "latest", "power_in_w"});
    if (power && *power > 0 && *power < 25)
        recommendation(list, "warn", "starlink_low_power", "Starlink input power looks low",
                       fmt::format("Dish input power is about {:.1f} W. Check the DC converter and cable; "
                                   "undervoltage can cause intermittent satellite and Ethernet resets.",
                                   *power));

    // The two names are looked up in different lists, the first among the critical alerts and the
    // second among the active ones. Both together still give one advisory.
    if (holds(critical, "snr_persistently_low") || holds(active, "lower_signal_than_predicted"))
        recommendation(list, "warn", "starlink_low_signal", "Starlink signal is weaker than expected",
                       "Check dish orientation, mounting angle, radome/cover material, and nearby obstructions. "
                       "Lower bitrate until signal recovers.");
    return list;
}

}  // namespace brix::starlink
