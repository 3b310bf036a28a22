/*
 * Checks how the camera settings record is read from and written to JSON, including the mask shown
 * to clients and the defaults per host architecture. The body helper builds a valid request from
 * the required keys, and a test then drops, replaces or adds members to reach one rule at a time.
 * Reading is strict about keys, types and integer widths, but it does not check whether a value
 * makes sense. Writing is compared by key order, by reading the text back and by exact text, so a
 * new or moved field has to be carried through these expectations too.
 */
#include "services/camera/camera_config.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "services/camera/config/platform_defaults.hpp"

namespace brix::camera {
namespace {

// The 18 keys a body must carry, in record order.
const char* const kRequired[] = {
    "enabled",        "camera_type",      "resolution_width", "resolution_height", "framerate",         "bitrate",
    "protocol",       "destination_host", "destination_port", "hls_enabled",       "keyframe_interval", "fec_enabled",
    "fec_percentage", "adaptive_bitrate", "min_bitrate",      "max_bitrate",       "intra_refresh",     "srt_latency"};

// Matched to kRequired by position, so both arrays must change together. The entries are raw JSON,
// which is why strings carry their own quotes.
const char* const kRequiredValues[] = {"true",     R"("usb")",      "1280",   "720",     "30",    "2000000",
                                       R"("udp")", R"("10.0.0.2")", "5600",   "true",    "2",     "false",
                                       "25",       "true",          "500000", "5000000", "false", "150"};

// A body with the required keys, leaving out `skip` ones and adding `extra` members at the end.
std::string body(std::initializer_list<std::string_view> skip = {}, std::string_view extra = "") {
    // To replace a value, a test names the key in skip and gives it again in extra. Giving it only
    // in extra produces a duplicate key.
    std::string out = "{";
    for (std::size_t i = 0; i < std::size(kRequired); ++i) {
        if (std::ranges::find(skip, kRequired[i]) != skip.end()) continue;
        // A length above 1 means that a member already follows the brace, so a comma is due. The
        // same test below covers the case where all required keys were skipped.
        if (out.size() > 1) out += ',';
        out += std::string("\"") + kRequired[i] + "\":" + kRequiredValues[i];
    }
    if (!extra.empty()) out += std::string(out.size() > 1 ? "," : "") + std::string(extra);
    return out + "}";
}

TEST(CameraConfigReader, RequiredKeysOnlyTakeTheRecordDefaults) {
    const auto config = CameraConfig::deserialize(body());
    ASSERT_TRUE(config) << config.error();
    // This is the default for an absent key. It does not come from destination_port, which merely
    // has the same value in the test body.
    EXPECT_EQ(config->rtp_listen_port, 5600);
    EXPECT_EQ(config->camera_zoom, 1.0F);
    EXPECT_EQ(config->preview_quality, 45);
    EXPECT_EQ(config->lens_fov_deg, 0);
    EXPECT_EQ(config->osd_font_size, "medium");
    EXPECT_EQ(config->encoder_speed_preset, "ultrafast");
    EXPECT_EQ(config->encoder_h264_profile, "baseline");
    EXPECT_EQ(config->encoder_codec, "h264");
    EXPECT_EQ(config->preview_resolution, "360p");
    EXPECT_EQ(config->source_resolution, "720p");
    EXPECT_EQ(config->osd_callsign, "");
    EXPECT_EQ(config->recording_prefix, "");
    EXPECT_EQ(config->osd_custom_text, "");
    for (bool flag :
         {config->flip_horizontal, config->flip_vertical, config->rtsp_passthrough, config->passthrough_browser_preview,
          config->passthrough_inference, config->osd_enabled, config->preview_enabled, config->record_on_arm}) {
        EXPECT_FALSE(flag);
    }
    EXPECT_EQ(config->max_recording_mins, 0U);
    EXPECT_EQ(config->periodic_snapshot_secs, 0U);
    // Absent optional keys stay unset. This differs from the factory record, which names a thermal
    // palette and device, so reading a short body is not the same as starting from factory().
    for (const auto* text : {&config->custom_pipeline, &config->thermal_palette, &config->thermal_device,
                             &config->srt_passphrase, &config->usb_device, &config->v4l2_standard, &config->tuning_file,
                             &config->rpicam_camera_name, &config->rtsp_url}) {
        EXPECT_FALSE(*text);
    }
}

TEST(CameraConfigReader, RefusalsNameTheKeyOrValue) {
    struct Case {
        std::string text;
        std::string error;  // the refusal up to its position
    };
    // Two keys are missing in the first case and the refusal names the earlier one in record
    // order. 1280.0 is refused although it is whole. The range cases sit just outside the limits:
    // 2147483648 is one above the signed 32-bit maximum and 4294967296 one above the unsigned one.
    // Null is refused for osd_callsign because that field is plain text, not an optional.
    const Case cases[] = {
        {body({"enabled", "srt_latency"}), "missing field `enabled`"},
        {body({"srt_latency"}), "missing field `srt_latency`"},
        {body({}, R"("bitrate":1)"), "duplicate field `bitrate`"},
        {body({}, R"("resolution_widht":1)"), "unknown field `resolution_widht`, expected one of `enabled`, "},
        {body({"resolution_width"}, R"("resolution_width":1280.0)"),
         "invalid type: floating point `1280`, "
         "expected an integer"},
        {body({"resolution_width"}, R"("resolution_width":"1280")"), "invalid type: string, expected an integer"},
        {body({"resolution_width"}, R"("resolution_width":null)"), "invalid type: null, expected an integer"},
        {body({"bitrate"}, R"("bitrate":2147483648)"), "invalid value: integer `2147483648`, out of range"},
        {body({}, R"("max_recording_mins":-1)"), "invalid value: integer `-1`, out of range"},
        {body({}, R"("periodic_snapshot_secs":4294967296)"), "invalid value: integer `4294967296`, out of range"},
        {body({"enabled"}, R"("enabled":1)"), "invalid type: integer `1`, expected a boolean"},
        {body({"camera_type"}, R"("camera_type":null)"), "invalid type: null, expected a string"},
        {body({}, R"("osd_callsign":null)"), "invalid type: null, expected a string"},
        {body({}, R"("camera_zoom":"2")"), "invalid type: string, expected a number"},
        {"[]", "invalid type: sequence, expected a map"},
    };
    for (const auto& c : cases) {
        const auto result = CameraConfig::deserialize(c.text);
        ASSERT_FALSE(result) << c.text;
        // Only the start is compared, because the column in the position depends on the length of
        // the body.
        EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
        EXPECT_NE(result.error().find(" at line 1 column "), std::string::npos) << result.error();
    }
    // The refusal lists all 50 accepted keys.
    const auto unknown = CameraConfig::deserialize(body({}, R"("extra":true)"));
    // The two keys followed directly by the position show that the list ends with them and is not
    // cut short.
    EXPECT_NE(unknown.error().find("`max_recording_mins`, `periodic_snapshot_secs` at line"), std::string::npos)
        << unknown.error();
}

TEST(CameraConfigReader, AcceptedValueForms) {
    // An integer is fine for a floating-point field, though not the other way round. 4294967295 is
    // the largest unsigned 32-bit value and must be kept exactly.
    const auto config = CameraConfig::deserialize(body(
        {},
        R"("camera_zoom":2,"preview_quality":-1,"tuning_file":"","usb_device":null,"max_recording_mins":4294967295)"));
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->camera_zoom, 2.0F);
    EXPECT_EQ(config->preview_quality, -1);  // no ranges here
    // An empty string stays a set value, while null leaves the optional unset.
    EXPECT_EQ(config->tuning_file, "");
    EXPECT_FALSE(config->usb_device);
    EXPECT_EQ(config->max_recording_mins, 4294967295U);
}

TEST(CameraConfigJson, KeysInRecordOrderAndReadBackEqual) {
    auto config = CameraConfig::factory();
    // 1.1 has no exact binary form. Written as a widened double it would show digits such as
    // 1.10000002, so the float's shortest form is expected.
    config.camera_zoom = 1.1F;
    // The stored form must contain the real passphrase, or the comparison after reading back would
    // fail. Masking is a separate step for clients.
    config.srt_passphrase = "secret-passphrase";
    const auto text = config.to_json();
    EXPECT_NE(text.find(R"("camera_zoom":1.1,)"), std::string::npos) << text;
    const auto object = boost::json::parse(text).as_object();
    ASSERT_EQ(object.size(), 50U);
    // Boost.JSON objects keep the order in which keys were inserted, so the iterator offsets are
    // positions in the text. Keys 10, 26 and 49 sample the middle and the end of the record.
    auto key = object.begin();
    EXPECT_EQ(key->key(), "enabled");
    EXPECT_EQ((key + 10)->key(), "custom_pipeline");
    EXPECT_EQ((key + 26)->key(), "v4l2_standard");
    EXPECT_EQ((key + 49)->key(), "periodic_snapshot_secs");

    const auto back = CameraConfig::deserialize(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, config);
    EXPECT_EQ(back->clone(), config);
}

TEST(CameraConfigJson, PassphraseMaskForClients) {
    auto config = CameraConfig::factory();
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> sent;
    };
    // Unset and empty pass through unmasked, so a client can tell them from a real passphrase. The
    // ten-character one turns into eight bullets, which do not show its length.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", ""},
        {"0123456789", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
    };
    for (const auto& c : cases) {
        config.srt_passphrase = c.stored;
        EXPECT_EQ(config.masked_for_client().srt_passphrase, c.sent);
    }
    // The size counts bytes: a bullet takes three in UTF-8, so eight bullets make 24.
    EXPECT_EQ(kPassphraseMask.size(), 24U);
}

TEST(CameraConfigJson, FactoryRecordExactlyOnEachHost) {
    const std::string tail =
        R"("rtsp_passthrough":false,"passthrough_browser_preview":false,"passthrough_inference":false,)"
        R"("lens_fov_deg":0,"osd_enabled":false,"osd_callsign":"","osd_font_size":"medium","camera_zoom":1.0,)"
        R"("encoder_speed_preset":"ultrafast","encoder_h264_profile":"baseline","encoder_codec":"h264",)"
        R"("preview_enabled":false,"recording_prefix":"","osd_custom_text":"","preview_resolution":"360p",)"
        R"("preview_quality":45,"source_resolution":"720p","record_on_arm":false,"max_recording_mins":0,)"
        R"("periodic_snapshot_secs":0})";
    const std::string csi =
        R"({"enabled":false,"camera_type":"rpicam","resolution_width":1280,"resolution_height":720,"framerate":30,)"
        R"("bitrate":2000000,"protocol":"udp","destination_host":"127.0.0.1","destination_port":5600,)"
        R"("hls_enabled":true,"custom_pipeline":null,"thermal_palette":"ironbow","thermal_device":"/dev/video0",)"
        R"("keyframe_interval":2,"fec_enabled":false,"fec_percentage":25,"adaptive_bitrate":true,)"
        R"("min_bitrate":500000,"max_bitrate":5000000,"intra_refresh":false,"srt_latency":150,)"
        R"("srt_passphrase":null,"rtp_listen_port":5600,"flip_horizontal":false,"flip_vertical":false,)"
        R"("usb_device":null,"v4l2_standard":null,"tuning_file":null,"rpicam_camera_name":null,"rtsp_url":null,)" +
        tail;
    // The x86 record differs from the CSI one in three places. The replace lengths are those of
    // the searched texts, 8, 15 and 24 characters, and must follow any change to them. The quotes
    // around "rpicam" keep the search from matching rpicam_camera_name.
    std::string x86 = csi;
    x86.replace(x86.find(R"("rpicam")"), 8, R"("rtsp")");
    x86.replace(x86.find(R"("rtsp_url":null)"), 15, R"("rtsp_url":"rtsp://192.168.144.25:8554/main.264")");
    x86.replace(x86.find(R"("rtsp_passthrough":false)"), 24, R"("rtsp_passthrough":true)");

    const std::pair<std::optional<std::string>, std::string> hosts[] = {
        {std::nullopt, csi}, {"aarch64", csi}, {"x86_64", x86}};
    // An unknown architecture has to give the same record as aarch64.
    for (const auto& [arch, expected] : hosts) {
        auto config = CameraConfig::factory();
        apply_platform_defaults(config, arch);
        // Comparing the whole text also fixes what a field-by-field check would miss: key order,
        // spacing, written nulls and 1.0 with its fraction.
        EXPECT_EQ(config.to_json(), expected) << arch.value_or("no arch");
    }
}

}  // namespace
}  // namespace brix::camera
