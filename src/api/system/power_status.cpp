/*
 * Combines the shared throttling probe with details of the SD card. The handler waits for the
 * probe's mask; power_status_answer then reads card wear and identity itself and builds the JSON.
 * Missing readings become null, and the answer is still status 200.
 */
#include "api/system/power_status.hpp"

#include <exception>

#include "device/power_status.hpp"
#include "http/answer_later.hpp"
#include "json/nullable.hpp"
#include "json/sorted_object.hpp"
#include "services/system/probes/host_probes.hpp"
#include "services/system/probes/power_report.hpp"

namespace brix::api {
namespace {

// Each member is empty when its reading is unavailable, independently of the other two.
struct PowerStatus {
    std::optional<std::uint32_t> mask;
    std::optional<device::SdWear> wear;
    std::optional<device::SdCardInfo> card;
};

boost::json::value card_json(const std::optional<device::SdCardInfo>& card) {
    if (!card) return nullptr;
    return json::sorted_object({
        {"capacity_gib", system::float_json(card->capacity_gib)},
        {"card_type", json::nullable(card->card_type)},
        {"date", json::nullable(card->date)},
        {"manfid", json::nullable(card->manfid)},
        {"name", json::nullable(card->name)},
    });
}

// The member pointer selects which wear figure to read, so one function serves both. Null covers
// two cases: no wear data at all, or wear data without this figure.
boost::json::value optional_percent(const std::optional<device::SdWear>& wear,
                                    std::optional<std::uint8_t> device::SdWear::*pct) {
    if (!wear || !(*wear.*pct)) return nullptr;
    // The inner star and the member pointer reach the optional percentage; the outer star takes
    // its value, which the check above has shown to exist.
    return *(*wear.*pct);
}

http::Response power_status_answer(const system::HostProbes& probes,
                                   const platform::SharedPass<std::optional<std::uint32_t>>::Result& mask) {
    PowerStatus status;
    // The three readings stand or fall together: if a card read throws, the mask stored just
    // before it is dropped as well.
    try {
        status.mask = mask->get();
        status.wear = device::sd_wear(probes.paths());
        status.card = device::sd_card_info(probes.paths());
    } catch (const std::exception&) {
        status = {};  // a failed probe task reads as no data at all
    }
    // With a mask of 6, a flag of 2 gives true and a flag of 1 gives false. Without a mask every
    // flag reads false, so only a null throttled_mask tells a client that there was no reading.
    const auto bit = [&status](std::uint32_t flag) { return status.mask && (*status.mask & flag) != 0; };
    return http::Response::json(
        200, json::sorted_object({
                 {"sd_card", card_json(status.card)},
                 {"sd_preeol_warning", status.wear ? boost::json::value(status.wear->preeol_warning) : nullptr},
                 {"sd_wear_pct_a", optional_percent(status.wear, &device::SdWear::pct_a)},
                 {"sd_wear_pct_b", optional_percent(status.wear, &device::SdWear::pct_b)},
                 {"throttled_mask", status.mask ? boost::json::value(*status.mask) : nullptr},
                 {"throttling_now", bit(device::kThrottledNow)},
                 {"throttling_occurred", bit(device::kThrottledOccurred)},
                 {"under_voltage_now", bit(device::kUnderVoltageNow)},
                 {"under_voltage_occurred", bit(device::kUnderVoltageOccurred)},
             }));
}

}  // namespace

http::Response get_power_status(const http::Request&, const SystemRoutes& routes) {
    return http::answer_later(
        [&probes = routes.probes](auto waiter) { probes.throttled_mask(std::move(waiter)); },
        [&probes = routes.probes](const auto& mask) { return power_status_answer(probes, mask); });
}

}  // namespace brix::api
