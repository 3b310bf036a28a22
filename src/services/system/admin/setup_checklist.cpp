/*
 * Builds the setup checklist in two stages. setup_checklist first turns the live services, marker
 * files, database and key helper into a plain SetupInputs, and setup_checklist_document then turns
 * that value into JSON without touching any source. Each item builder takes only the inputs, so a
 * new condition belongs in SetupInputs and is filled in by the gathering stage. Sources that can
 * throw are caught one by one there, so a broken probe or database still yields the full list of
 * items.
 */
#include "services/system/admin/setup_checklist.hpp"

#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/json/array.hpp>

#include "json/sorted_object.hpp"
#include "logger/process_log.hpp"
#include "services/camera/camera_service.hpp"
#include "services/system/admin/authorized_keys.hpp"
#include "services/system/probes/host_probes.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::system {
// Inside a namespace of its own: the unity build shares one anonymous namespace per batch.
namespace setup_items {
namespace {

using json::Member;

// One firmware throttle flag with its two renderings: text goes into the readable detail, code
// into the flags array of detail_params.
struct ThrottleEvent {
    std::uint32_t bit;
    std::uint32_t unless;  // a since-boot bit is told only while its present-state bit is clear
    std::string_view text;
    std::string_view code;
};

// Each since-boot bit is its present-state bit shifted left by 16, for example 0x1 and 0x10000,
// and names that lower bit in unless. Present-state rows carry 0 there, which never suppresses
// them. The table order is the order in which events appear in the item, so the current conditions
// come first.
constexpr std::array<ThrottleEvent, 8> kThrottleEvents{{
    {0x1, 0, "UNDER-VOLTAGE NOW", "uv_now"},
    {0x4, 0, "throttling NOW", "throttle_now"},
    {0x2, 0, "CPU freq capped NOW", "cap_now"},
    {0x8, 0, "soft temp limit NOW", "softtemp_now"},
    {0x10000, 0x1, "under-voltage occurred", "uv_past"},
    {0x40000, 0x4, "throttling occurred", "throttle_past"},
    {0x20000, 0x2, "CPU freq capped earlier", "cap_past"},
    {0x80000, 0x8, "soft temp limit earlier", "softtemp_past"},
}};

// Begins with a full stop because power_item appends it directly to the joined event texts.
constexpr std::string_view kSupplyAdvice =
    ". Use a 5 V / 5 A PD supply (official Pi 5 PSU recommended) \u2014 under-voltage accelerates SD-card wear and "
    "trips the ro-cascade that breaks Camera Apply.";

constexpr std::string_view kBootFsReadOnly =
    "/boot/firmware stuck read-only \u2014 sensor-override Save will fail. Usually a dirty vfat from unclean "
    "shutdown; fix by either re-flashing the card or booting a rescue system to run `fsck.vfat -a /dev/mmcblk0p1`.";

constexpr std::string_view kWaitingForTelemetry = "Waiting for telemetry link";

// The log target is looked up on the first call rather than during static initialisation, and the
// static local makes that first call thread-safe.
const auto& checklist_log() {
    static const auto log = log::target("brix_server::api::system");
    return log;
}

// Copies the characters into the JSON value, so callers may pass views of local strings that are
// gone once the item is returned.
boost::json::value text_value(std::string_view text) {
    return boost::json::string(text);
}

std::string decimal(unsigned value) {
    return std::to_string(value);
}

// An item with a state code and parameters.
boost::json::object stated_item(std::string_view id, std::string_view label, bool ok, std::string_view detail,
                                std::string_view state, boost::json::object params, std::string_view action_path) {
    // detail_params is present even when the caller passes {}, in which case it is an empty
    // object; a reader of these items need not test for the key.
    return json::sorted_object({
        {"action_path", text_value(action_path)},
        {"detail", text_value(detail)},
        {"detail_params", std::move(params)},
        {"detail_state", text_value(state)},
        {"id", text_value(id)},
        {"label", text_value(label)},
        {"ok", ok},
    });
}

// An item that carries only its pass mark and explanation (and, for the critical ones, the flag).
boost::json::object plain_item(std::string_view id, std::string_view label, bool ok, std::string_view detail,
                               std::string_view action_path, std::optional<bool> critical = std::nullopt) {
    std::vector<Member> members{
        {"action_path", text_value(action_path)},
        {"detail", text_value(detail)},
        {"id", text_value(id)},
        {"label", text_value(label)},
        {"ok", ok},
    };
    // Appending at the end is fine because sorted_object decides the final position, which here
    // falls between action_path and detail. Without a value the key is left out altogether rather
    // than written as null.
    if (critical) members.emplace_back("critical", *critical);
    return json::sorted_object(std::move(members));
}

// The version numbers are used only once version_received_at is set. Before that the text says a
// heartbeat is all there is, instead of showing a firmware version of 0.0.0.
std::string fc_text(const telemetry::FcLinkState& link) {
    if (link.version_received_at) {
        return fmt::format("autopilot={} vehicle={} fw={}.{}.{}", unsigned{link.autopilot}, unsigned{link.vehicle_type},
                           unsigned{link.fw_major}, unsigned{link.fw_minor}, unsigned{link.fw_patch});
    }
    return fmt::format("HEARTBEAT (autopilot={}, vehicle={}) \u2014 AUTOPILOT_VERSION not yet received",
                       unsigned{link.autopilot}, unsigned{link.vehicle_type});
}

// The heartbeat is tested before freshness, so a controller that has been identified keeps its
// pass mark by this function even when telemetry_fresh is false. The version message is not needed
// to pass; it only changes the text.
boost::json::object fc_item(const SetupInputs& in) {
    constexpr std::string_view id = "fc";
    constexpr std::string_view label = "Flight controller identified";
    constexpr std::string_view path = "/telemetry";
    if (in.fc_link.seen_heartbeat) {
        const auto text = fc_text(in.fc_link);
        return stated_item(id, label, true, text, "ok", json::sorted_object({{"fw", text_value(text)}}), path);
    }
    // Data is arriving but no heartbeat has been seen, which is told apart from a silent link so
    // that the user waits instead of checking the wiring.
    if (in.telemetry_fresh) {
        return stated_item(id, label, false,
                           "Receiving MAVLink but no AUTOPILOT_VERSION yet \u2014 allow a few seconds",
                           "pending_telem_ok", {}, path);
    }
    return stated_item(id, label, false, kWaitingForTelemetry, "pending_no_telem", {}, path);
}

// Called only for a fix type of 3 or more, so the default covers values above 6 and never the lack
// of a fix.
std::string_view fix_name(std::uint8_t fix_type) {
    switch (fix_type) {
        case 3:
            return "3D";
        case 4:
            return "DGPS";
        case 5:
            return "RTK float";
        case 6:
            return "RTK fixed";
        default:
            return "fixed";
    }
}

boost::json::object gps_item(const SetupInputs& in) {
    constexpr std::string_view id = "gps";
    constexpr std::string_view label = "GPS 3D fix";
    constexpr std::string_view path = "/telemetry";
    const auto sats = decimal(in.gps_satellites);
    // Both conditions are needed: a fix type of 3 with 0 satellites does not pass, and with fresh
    // telemetry it reads "No 3D fix (fix_type=3, sats=0)".
    if (in.gps_fix_type >= 3 && in.gps_satellites > 0) {
        const auto name = fix_name(in.gps_fix_type);
        return stated_item(id, label, true, fmt::format("{} fix, {} sats", name, sats), "ok",
                           json::sorted_object({{"fix", text_value(name)}, {"sats", text_value(sats)}}), path);
    }
    if (in.telemetry_fresh) {
        const auto fix = decimal(in.gps_fix_type);
        return stated_item(id, label, false, fmt::format("No 3D fix (fix_type={}, sats={})", fix, sats),
                           "pending_no_fix",
                           json::sorted_object({{"fix", text_value(fix)}, {"sats", text_value(sats)}}), path);
    }
    return stated_item(id, label, false, kWaitingForTelemetry, "pending_no_telem", {}, path);
}

// The checks run from the first missing step to the last, so the item names the earliest thing
// still to be done: no network ID, then disabled, then the join not yet applied.
boost::json::object vpn_item(const SetupInputs& in) {
    constexpr std::string_view id = "vpn";
    constexpr std::string_view label = "VPN configured";
    constexpr std::string_view path = "/vpn";
    const auto& snapshot = in.snapshot;
    if (!snapshot.network_id_set)
        return stated_item(id, label, false, "No network ID \u2014 set on the VPN tab", "pending_no_nwid", {}, path);
    if (!snapshot.vpn_enabled)
        return stated_item(id, label, false, "ZeroTier network set but disabled", "pending_disabled", {}, path);
    if (!in.zt_applied) {
        return stated_item(id, label, false, "ZeroTier configured, first-boot join pending (will retry)",
                           "pending_first_boot", {}, path);
    }
    // The dereference relies on network_id_set, which setup_snapshot sets only when the optional
    // holds a non-empty string. Inputs built by hand must keep the two fields consistent, or this
    // reads an empty optional.
    const auto& network_id = *snapshot.zerotier_network_id;
    return stated_item(id, label, true, fmt::format("ZeroTier {} enabled", network_id), "ok",
                       json::sorted_object({{"nwid", text_value(network_id)}}), path);
}

// Three cases: no mask passes because nothing could be measured, a mask of 0 passes as clean, and
// any other mask fails with the matching events listed.
boost::json::object power_item(const SetupInputs& in) {
    constexpr std::string_view id = "power";
    constexpr std::string_view label = "Power supply adequate";
    constexpr std::string_view path = "/system";
    const auto& mask = in.throttle_mask;
    std::string detail;
    std::string_view state;
    boost::json::array flags;
    if (!mask) {
        detail = "vcgencmd not available on this host";
        state = "no_vcgencmd";
    } else if (*mask == 0) {
        detail = "No throttle / under-voltage events since boot";
        state = "ok";
    } else {
        std::vector<std::string_view> texts;
        for (const auto& event : kThrottleEvents) {
            // A past event is dropped while the same condition is still present. Mask 0x50005
            // gives only uv_now and throttle_now, since 0x1 and 0x4 suppress 0x10000 and 0x40000;
            // mask 0x50000 gives uv_past and throttle_past.
            if ((*mask & event.bit) == 0 || (*mask & event.unless) != 0) continue;
            texts.push_back(event.text);
            flags.emplace_back(boost::json::string(event.code));
        }
        detail = fmt::format("{}{}", fmt::join(texts, ", "), kSupplyAdvice);
        state = "events";
    }
    // Built here instead of through stated_item because this item carries both a state code and
    // the critical flag. Critical means under-voltage at this moment (bit 0x1), so mask 0x50000
    // fails the item without being critical.
    return json::sorted_object({
        {"action_path", text_value(path)},
        {"critical", mask && (*mask & 0x1) != 0},
        {"detail", text_value(detail)},
        {"detail_params", json::sorted_object({{"flags", std::move(flags)}})},
        {"detail_state", text_value(state)},
        {"id", text_value(id)},
        {"label", text_value(label)},
        {"ok", !mask || *mask == 0},
    });
}

boost::json::object ssh_item(const SetupInputs& in) {
    constexpr std::string_view id = "ssh";
    constexpr std::string_view label = "SSH key authorised";
    constexpr std::string_view path = "/system";
    // Must come before key_count is used: the count is not taken for other users and stays 0,
    // which would otherwise be shown as a missing key. The item passes so that it does not count
    // against a user who cannot look.
    if (!in.is_admin) {
        return stated_item(id, label, true, "Admin view required to enumerate keys", "pending_non_admin", {}, path);
    }
    const auto count = std::to_string(in.key_count);
    return stated_item(id, label, in.key_count > 0, fmt::format("{} key(s) authorised", count),
                       in.key_count > 0 ? "ok" : "pending_no_keys", json::sorted_object({{"count", text_value(count)}}),
                       path);
}

// The error_code overload does not throw. A path that cannot be examined reads as an absent
// marker, the same as the default in SetupInputs.
bool marker_exists(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::exists(file, ec);
}

}  // namespace
}  // namespace setup_items

// The limit itself is already stale: an age of 4 s is fresh, 5 s is not.
bool telemetry_is_fresh(bool running, bool heard_since_start, std::uint64_t seconds_since_data) {
    return running && heard_since_start && seconds_since_data < kFreshTelemetryBelowS;
}

// Pure function of its inputs, so every state of the list can be produced without services or a
// database. The order of the calls is the order of the items array.
boost::json::object setup_checklist_document(const SetupInputs& in) {
    const bool onboarded = in.snapshot.onboarding_complete;
    boost::json::array items;
    items.emplace_back(setup_items::plain_item(
        "onboarding", "Onboarding complete", onboarded,
        onboarded ? "Wizard completed" : "Admin password rotation + operator account pending", "/onboarding"));
    items.emplace_back(setup_items::plain_item(
        "camera", "Camera pipeline running", in.camera_running,
        in.camera_running ? "Streaming" : "Check Camera tab \u2014 ensure the CSI ribbon is connected and hit Start",
        "/camera"));
    items.emplace_back(setup_items::plain_item(
        "telemetry", "Telemetry link receiving", in.telemetry_fresh,
        in.telemetry_fresh ? "Fresh MAVLink frames"
                           : "No MAVLink in the last 5 s \u2014 check UART wiring / SITL connection",
        "/telemetry"));
    items.emplace_back(setup_items::fc_item(in));
    items.emplace_back(setup_items::gps_item(in));
    items.emplace_back(setup_items::vpn_item(in));
    // Always marked critical, whether it passes or not, so the flag describes the item's weight
    // and ok tells its state.
    items.emplace_back(
        setup_items::plain_item("boot-fs", "Boot filesystem writable", !in.boot_fs_ro,
                                in.boot_fs_ro ? setup_items::kBootFsReadOnly : "/boot/firmware mounted rw", "/system",
                                /*critical=*/true));
    items.emplace_back(setup_items::power_item(in));
    items.emplace_back(setup_items::ssh_item(in));
    return json::sorted_object({{"items", std::move(items)}});
}

boost::json::object setup_checklist(const SetupSources& sources, bool is_admin) {
    SetupInputs in;
    in.is_admin = is_admin;
    in.camera_running = sources.camera.is_running();
    const auto& telemetry = sources.telemetry;
    in.telemetry_fresh = telemetry_is_fresh(telemetry.running(), telemetry.cells().fc_data_since_start.load(),
                                            telemetry.seconds_since_data());
    in.fc_link = telemetry.fc_link_state();
    // Taken once, so that fix type and satellite count come from the same reading.
    const auto position = telemetry.position();
    in.gps_fix_type = position.fix_type;
    in.gps_satellites = position.satellites;
    in.zt_applied = setup_items::marker_exists(sources.data_dir / "factory-zt-applied");
    in.boot_fs_ro = setup_items::marker_exists(sources.data_dir / ".boot-fs-ro");
    try {
        in.throttle_mask = sources.probes.throttled_mask();
    } catch (const std::exception&) {
        in.throttle_mask = std::nullopt;  // a failed probe reads as no tool
    }
    try {
        // setup_snapshot handles failed reads itself, so this catch is for what fails around them,
        // such as obtaining the connection. The snapshot then keeps its defaults, and onboarding
        // and VPN show as pending.
        in.snapshot = setup_snapshot(sources.database);
    } catch (const std::exception& e) {
        setup_items::checklist_log()->warn("setup_checklist: DB snapshot failed: {}", text::sanitize_for_log(e.what()));
    }
    if (is_admin) {
        try {
            in.key_count = count_authorized_keys(sources.paths);
        } catch (const std::exception&) {
            // A count that fails reads as no keys, so an administrator sees the item as pending
            // instead of losing the whole checklist.
            in.key_count = 0;
        }
    }
    return setup_checklist_document(in);
}

}  // namespace brix::system
