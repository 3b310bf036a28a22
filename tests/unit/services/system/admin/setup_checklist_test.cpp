/*
 * Compares the setup checklist with exact JSON, first as a whole document and then item by item.
 * Each case starts from default inputs, changes the few fields it is about, and has
 * setup_checklist_document build the full list, from which one item is picked by id. Helpers
 * assemble the expected text of the items that have many states. Because text is compared, key
 * order, punctuation and the presence of optional keys are all part of what is checked. The last
 * test covers the freshness rule for telemetry separately, since the checklist takes freshness as
 * a ready-made input.
 */
#include "services/system/admin/setup_checklist.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "json/json_text.hpp"

namespace brix::system {
namespace {

// The item with this id, as JSON text.
std::string item_text(const SetupInputs& inputs, std::string_view id) {
    // Builds the complete document for each lookup, so a single-item case takes the same path as
    // the full comparison below.
    const auto document = setup_checklist_document(inputs);
    for (const auto& item : document.at("items").as_array()) {
        if (item.at("id").as_string() == id) return json::to_text(item);
    }
    // This text can never equal an expected item, so a missing id fails the comparison and names
    // the id.
    return "no item " + std::string(id);
}

// Lets a table row state only the fields that differ from the defaults, inside an initializer
// where separate statements are not possible. A new input with a harmless default therefore needs
// no change in existing rows.
SetupInputs with(const std::function<void(SetupInputs&)>& change) {
    SetupInputs inputs;
    change(inputs);
    return inputs;
}

// Default inputs already leave three items ok: the boot filesystem is not marked read-only, no
// throttle mask is known, and a viewer who is not an admin is not told that keys are missing.
// Comparing the whole text also pins which items carry critical, detail_state and detail_params,
// for example that onboarding has none of them.
TEST(SetupChecklist, AFreshInstallationAnswersNineItemsInOrder) {
    EXPECT_EQ(
        json::to_text(setup_checklist_document(SetupInputs{})),
        R"({"items":[)"
        R"({"action_path":"/onboarding","detail":"Admin password rotation + operator account pending",)"
        R"("id":"onboarding","label":"Onboarding complete","ok":false},)"
        R"({"action_path":"/camera","detail":"Check Camera tab — ensure the CSI ribbon is connected and hit Start",)"
        R"("id":"camera","label":"Camera pipeline running","ok":false},)"
        R"({"action_path":"/telemetry","detail":"No MAVLink in the last 5 s — check UART wiring / SITL connection",)"
        R"("id":"telemetry","label":"Telemetry link receiving","ok":false},)"
        R"({"action_path":"/telemetry","detail":"Waiting for telemetry link","detail_params":{},)"
        R"("detail_state":"pending_no_telem","id":"fc","label":"Flight controller identified","ok":false},)"
        R"({"action_path":"/telemetry","detail":"Waiting for telemetry link","detail_params":{},)"
        R"("detail_state":"pending_no_telem","id":"gps","label":"GPS 3D fix","ok":false},)"
        R"({"action_path":"/vpn","detail":"No network ID — set on the VPN tab","detail_params":{},)"
        R"("detail_state":"pending_no_nwid","id":"vpn","label":"VPN configured","ok":false},)"
        R"({"action_path":"/system","critical":true,"detail":"/boot/firmware mounted rw","id":"boot-fs",)"
        R"("label":"Boot filesystem writable","ok":true},)"
        R"({"action_path":"/system","critical":false,"detail":"vcgencmd not available on this host",)"
        R"("detail_params":{"flags":[]},"detail_state":"no_vcgencmd","id":"power","label":"Power supply adequate",)"
        R"("ok":true},)"
        R"({"action_path":"/system","detail":"Admin view required to enumerate keys","detail_params":{},)"
        R"("detail_state":"pending_non_admin","id":"ssh","label":"SSH key authorised","ok":true}]})");
}

// One row of the table. The name becomes part of the test name, so it must be unique and use only
// letters, digits and underscores, as GoogleTest requires.
struct ItemCase {
    std::string name;
    SetupInputs inputs;
    std::string id;
    std::string expected;
};

class SetupChecklistItems : public ::testing::TestWithParam<ItemCase> {};

TEST_P(SetupChecklistItems, AnswerTheExactItem) {
    EXPECT_EQ(item_text(GetParam().inputs, GetParam().id), GetParam().expected);
}

// The version numbers are filled in either way, so the case without a version shows that
// version_received_at decides and not the numbers. Its value does not matter here, only that it is
// set, so a default time point is enough. Neither heartbeat case marks telemetry as fresh, which
// shows that a seen heartbeat alone identifies the flight controller.
telemetry::FcLinkState heartbeat(bool with_version) {
    telemetry::FcLinkState link;
    link.seen_heartbeat = true;
    link.autopilot = 3;
    link.vehicle_type = 2;
    link.fw_major = 4;
    link.fw_minor = 5;
    link.fw_patch = 6;
    if (with_version) link.version_received_at = Clock::Steady{};
    return link;
}

// The flag is worked out before the id is moved into the snapshot; reading the parameter
// afterwards would see a moved-from string. An empty id counts as not set, just like no id. The
// states are then checked in turn: no id, disabled, join pending, ready.
SetupSnapshot vpn(std::optional<std::string> network_id, bool enabled) {
    const bool set = network_id && !network_id->empty();
    return {.zerotier_network_id = std::move(network_id), .network_id_set = set, .vpn_enabled = enabled};
}

// The arguments are pasted in without escaping. The flags must arrive as quoted names separated by
// commas, such as "uv_now","throttle_now", and an empty string gives an empty array. The keys are
// written in alphabetical order because the serialized item has them that way.
std::string power(bool critical, std::string_view detail, std::string_view flags, std::string_view state, bool ok) {
    return R"({"action_path":"/system","critical":)" + std::string(critical ? "true" : "false") + R"(,"detail":")" +
           std::string(detail) + R"(","detail_params":{"flags":[)" + std::string(flags) + R"(]},"detail_state":")" +
           std::string(state) + R"(","id":"power","label":"Power supply adequate","ok":)" +
           std::string(ok ? "true" : "false") + "}";
}

// Starts with the full stop because it is joined directly to the list of events, which ends
// without one.
constexpr std::string_view kAdvice =
    ". Use a 5 V / 5 A PD supply (official Pi 5 PSU recommended) — under-voltage accelerates SD-card wear and trips "
    "the ro-cascade that breaks Camera Apply.";

// The params argument is a complete JSON object, "{}" when a state has nothing to fill in, and
// goes into the text unquoted, unlike detail and state.
std::string vpn_item(std::string_view detail, std::string_view params, std::string_view state, bool ok) {
    return R"({"action_path":"/vpn","detail":")" + std::string(detail) + R"(","detail_params":)" + std::string(params) +
           R"(,"detail_state":")" + std::string(state) + R"(","id":"vpn","label":"VPN configured","ok":)" +
           (ok ? "true" : "false") + "}";
}

// An item for a viewer who is not an admin is ok with empty params. For an admin the count appears
// in both the detail and the params, where it is a string and not a number.
std::string ssh_item(std::string_view detail, std::string_view params, std::string_view state, bool ok) {
    return R"({"action_path":"/system","detail":")" + std::string(detail) + R"(","detail_params":)" +
           std::string(params) + R"(,"detail_state":")" + std::string(state) +
           R"(","id":"ssh","label":"SSH key authorised","ok":)" + (ok ? "true" : "false") + "}";
}

// Fix and satellite count are strings in the params. With a 3D fix or better, fix holds a name
// such as "RTK fixed"; otherwise it holds the raw number, such as "2".
std::string gps_item(std::string_view detail, std::string_view params, std::string_view state, bool ok) {
    return R"({"action_path":"/telemetry","detail":")" + std::string(detail) + R"(","detail_params":)" +
           std::string(params) + R"(,"detail_state":")" + std::string(state) +
           R"(","id":"gps","label":"GPS 3D fix","ok":)" + (ok ? "true" : "false") + "}";
}

// When the controller is identified, the params repeat the detail under fw, so a caller has to
// pass the same text twice.
std::string fc_item(std::string_view detail, std::string_view params, std::string_view state, bool ok) {
    return R"({"action_path":"/telemetry","detail":")" + std::string(detail) + R"(","detail_params":)" +
           std::string(params) + R"(,"detail_state":")" + std::string(state) +
           R"(","id":"fc","label":"Flight controller identified","ok":)" + (ok ? "true" : "false") + "}";
}

// A fix needs type 3 or higher and at least one satellite: 3 with 9 satellites passes, while 3
// with 0 and 2 with 5 do not. A type past the known names, such as 8, is still accepted and called
// "fixed". The gps_3d case passes without fresh telemetry, so freshness only matters when there is
// no fix to report.
SetupInputs gps(std::uint8_t fix, std::uint8_t sats, bool fresh) {
    return with([&](SetupInputs& in) {
        in.gps_fix_type = fix;
        in.gps_satellites = sats;
        in.telemetry_fresh = fresh;
    });
}

// No value and 0 are different answers: no value means the tool is not available, 0 means it
// reported no events. Present events sit in the low bits and past ones 16 bits higher. So 0x50000
// sets bits 16 and 18, past under-voltage and throttling, while 0x50005 adds bits 0 and 2, which
// report the same two events as happening now. The past form is then left out, and critical
// becomes true.
SetupInputs mask(std::optional<std::uint32_t> value) {
    return with([&](SetupInputs& in) { in.throttle_mask = value; });
}

// Kept in one constant because the heartbeat case expects it both as the detail and inside the
// params.
const std::string kHeartbeatText = "HEARTBEAT (autopilot=3, vehicle=2) — AUTOPILOT_VERSION not yet received";

// Each row runs as its own test, named by the function at the end, so one failure does not hide
// the others. When adding a state, also add the neighbouring input that must not reach it, as the
// rows for an empty VPN id, a fix without satellites and a key count without admin rights do.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupChecklistItems,
    ::testing::Values(
        ItemCase{"telemetry_fresh_without_heartbeat", with([](SetupInputs& in) { in.telemetry_fresh = true; }),
                 "telemetry",
                 R"({"action_path":"/telemetry","detail":"Fresh MAVLink frames","id":"telemetry",)"
                 R"("label":"Telemetry link receiving","ok":true})"},
        ItemCase{"fc_pending_while_fresh", with([](SetupInputs& in) { in.telemetry_fresh = true; }), "fc",
                 fc_item("Receiving MAVLink but no AUTOPILOT_VERSION yet — allow a few seconds", "{}",
                         "pending_telem_ok", false)},
        ItemCase{"fc_heartbeat_only", with([](SetupInputs& in) { in.fc_link = heartbeat(false); }), "fc",
                 fc_item(kHeartbeatText, R"({"fw":")" + kHeartbeatText + R"("})", "ok", true)},
        ItemCase{"fc_with_version", with([](SetupInputs& in) { in.fc_link = heartbeat(true); }), "fc",
                 fc_item("autopilot=3 vehicle=2 fw=4.5.6", R"({"fw":"autopilot=3 vehicle=2 fw=4.5.6"})", "ok", true)},
        ItemCase{"gps_3d", gps(3, 9, false), "gps",
                 gps_item("3D fix, 9 sats", R"({"fix":"3D","sats":"9"})", "ok", true)},
        ItemCase{"gps_rtk_fixed", gps(6, 12, true), "gps",
                 gps_item("RTK fixed fix, 12 sats", R"({"fix":"RTK fixed","sats":"12"})", "ok", true)},
        ItemCase{"gps_beyond_the_names", gps(8, 1, true), "gps",
                 gps_item("fixed fix, 1 sats", R"({"fix":"fixed","sats":"1"})", "ok", true)},
        ItemCase{"gps_2d_while_fresh", gps(2, 5, true), "gps",
                 gps_item("No 3D fix (fix_type=2, sats=5)", R"({"fix":"2","sats":"5"})", "pending_no_fix", false)},
        ItemCase{"gps_3d_without_satellites", gps(3, 0, true), "gps",
                 gps_item("No 3D fix (fix_type=3, sats=0)", R"({"fix":"3","sats":"0"})", "pending_no_fix", false)},
        ItemCase{"vpn_empty_id", with([](SetupInputs& in) { in.snapshot = vpn("", true); }), "vpn",
                 vpn_item("No network ID — set on the VPN tab", "{}", "pending_no_nwid", false)},
        ItemCase{"vpn_disabled", with([](SetupInputs& in) { in.snapshot = vpn("8056c2e21c000001", false); }), "vpn",
                 vpn_item("ZeroTier network set but disabled", "{}", "pending_disabled", false)},
        ItemCase{
            "vpn_join_pending", with([](SetupInputs& in) { in.snapshot = vpn("8056c2e21c000001", true); }), "vpn",
            vpn_item("ZeroTier configured, first-boot join pending (will retry)", "{}", "pending_first_boot", false)},
        ItemCase{"vpn_ready", with([](SetupInputs& in) {
                     // The leading space is deliberate input: the id is shown as stored, not
                     // trimmed, which gives two spaces in the detail and one inside nwid.
                     in.snapshot = vpn(" 8056c2e21c000001", true);
                     // This is the only difference from the join-pending case apart from that
                     // space, and it turns the item ok.
                     in.zt_applied = true;
                 }),
                 "vpn", vpn_item("ZeroTier  8056c2e21c000001 enabled", R"({"nwid":" 8056c2e21c000001"})", "ok", true)},
        ItemCase{"boot_fs_read_only", with([](SetupInputs& in) { in.boot_fs_ro = true; }), "boot-fs",
                 R"({"action_path":"/system","critical":true,"detail":"/boot/firmware stuck read-only — )"
                 R"(sensor-override Save will fail. Usually a dirty vfat from unclean shutdown; fix by either )"
                 R"(re-flashing the card or booting a rescue system to run `fsck.vfat -a /dev/mmcblk0p1`.",)"
                 R"("id":"boot-fs","label":"Boot filesystem writable","ok":false})"},
        ItemCase{"mask_zero", mask(0), "power",
                 power(false, "No throttle / under-voltage events since boot", "", "ok", true)},
        ItemCase{"mask_past_events", mask(0x50000), "power",
                 power(false, "under-voltage occurred, throttling occurred" + std::string(kAdvice),
                       R"("uv_past","throttle_past")", "events", false)},
        ItemCase{"mask_present_hides_past", mask(0x50005), "power",
                 power(true, "UNDER-VOLTAGE NOW, throttling NOW" + std::string(kAdvice), R"("uv_now","throttle_now")",
                       "events", false)},
        ItemCase{"mask_every_past_event", mask(0xF0000), "power",
                 power(false,
                       "under-voltage occurred, throttling occurred, CPU freq capped earlier, soft temp limit "
                       "earlier" +
                           std::string(kAdvice),
                       R"("uv_past","throttle_past","cap_past","softtemp_past")", "events", false)},
        ItemCase{
            "mask_every_present_event", mask(0xF000F), "power",
            power(true,
                  "UNDER-VOLTAGE NOW, throttling NOW, CPU freq capped NOW, soft temp limit NOW" + std::string(kAdvice),
                  R"("uv_now","throttle_now","cap_now","softtemp_now")", "events", false)},
        ItemCase{"mask_unlisted_bits_only", mask(0x100), "power", power(false, kAdvice, "", "events", false)},
        ItemCase{"ssh_admin_without_keys", with([](SetupInputs& in) { in.is_admin = true; }), "ssh",
                 ssh_item("0 key(s) authorised", R"({"count":"0"})", "pending_no_keys", false)},
        ItemCase{"ssh_admin_with_keys", with([](SetupInputs& in) {
                     // The count is used only together with this flag. The row after this one sets
                     // three keys without it and gets the non-admin answer.
                     in.is_admin = true;
                     in.key_count = 2;
                 }),
                 "ssh", ssh_item("2 key(s) authorised", R"({"count":"2"})", "ok", true)},
        ItemCase{"ssh_non_admin_ignores_a_count", with([](SetupInputs& in) { in.key_count = 3; }), "ssh",
                 ssh_item("Admin view required to enumerate keys", "{}", "pending_non_admin", true)}),
    [](const ::testing::TestParamInfo<ItemCase>& row) { return row.param.name; });

// Telemetry is fresh only while the service runs, something was heard since it started, and the
// last data is less than five seconds old. Four seconds passes and five does not. The last two
// rows use an age of 0, so they fail because of the flags alone: a small age is not enough if
// nothing was heard since the start or the service has stopped.
TEST(SetupChecklist, TelemetryIsFreshOnlyWithDataSinceTheStart) {
    struct Row {
        bool running;
        bool heard_since_start;
        std::uint64_t seconds;
        bool fresh;
    };
    for (const auto& row : std::vector<Row>{{true, true, 0, true},
                                            {true, true, 4, true},
                                            {true, true, 5, false},
                                            {true, false, 0, false},  // started, nothing heard yet
                                            {false, true, 0, false}}) {
        EXPECT_EQ(telemetry_is_fresh(row.running, row.heard_since_start, row.seconds), row.fresh)
            << row.running << row.heard_since_start << row.seconds;
    }
}

}  // namespace
}  // namespace brix::system
