#include "services/system/reports/bundle_camera_config.hpp"

#include <gtest/gtest.h>

#include "json/json_text.hpp"

namespace brix::system {
namespace {

TEST(BundleRtspUrl, NoCredentialOrSecretLeavesTheDevice) {
    struct Case {
        std::string_view stored;
        std::string_view written;
    };
    const std::vector<Case> cases{
        {"rtsp://192.168.1.10:554/live/ch0", "rtsp://192.168.1.10:554/live/ch0"},
        {"rtsp://admin:hunter2@192.168.1.10:554/live/ch0", "rtsp://192.168.1.10:554/live/ch0"},
        {"rtsps://viewer@cam.local/stream", "rtsps://cam.local/stream"},
        {"rtsp://admin:pw@[fe80::1]:8554/s", "rtsp://[fe80::1]:8554/s"},
        {"rtsp://cam/s?user=bob&Password=x&apiKey=y%20z&channel=1&token#frag",
         "rtsp://cam/s?user=bob&Password=<masked>&apiKey=<masked>&channel=1&token#frag"},
        {"rtsp://u:p@cam/s?pwd=1&Auth_TOKEN=2&secret_name=3",
         "rtsp://cam/s?pwd=<masked>&Auth_TOKEN=<masked>&secret_name=<masked>"},
        {"rtsp://cam/s?auth=1&sig=2&X-Credential=3&passwd=4",
         "rtsp://cam/s?auth=<masked>&sig=<masked>&X-Credential=<masked>&passwd=<masked>"},
        // A raw "@" in the password: everything up to the authority's last "@" goes.
        {"rtsp://admin:p@ss@cam:554/s?passphrase=x", "rtsp://cam:554/s?passphrase=<masked>"},
        {"rtsp://ad min:p w@cam/s", "rtsp://cam/s"},
        {"not a url", "not a url"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_rtsp_url_for_bundle(c.stored), c.written) << c.stored;
}

TEST(BundleCameraConfig, EveryMemberByNameWithSecretsMasked) {
    auto config = camera::CameraConfig::factory();
    config.camera_zoom = 0.3F;
    config.srt_passphrase = "correct horse";
    config.rtsp_url = "rtsp://admin:hunter2@10.0.0.5/stream";
    config.custom_pipeline = "v4l2src ! x264enc ! srtsink uri=srt://10.0.0.9:9000 passphrase=hunter22";
    const auto written = camera_config_for_bundle(config);

    std::vector<std::string> keys;
    for (const auto& member : written) keys.emplace_back(member.key());
    EXPECT_EQ(keys.size(), 50u);
    EXPECT_TRUE(std::ranges::is_sorted(keys));
    EXPECT_EQ(json::to_text(written.at("camera_zoom")), "0.30000001192092896");
    EXPECT_EQ(written.at("srt_passphrase"), "<masked>");
    EXPECT_EQ(written.at("rtsp_url"), "rtsp://10.0.0.5/stream");
    const std::string pipeline(written.at("custom_pipeline").as_string());
    EXPECT_EQ(pipeline.find("hunter22"), std::string::npos) << pipeline;
    EXPECT_NE(pipeline.find("srtsink"), std::string::npos) << pipeline;
    EXPECT_EQ(written.at("bitrate"), config.bitrate);
    EXPECT_EQ(written.at("enabled"), config.enabled);

    for (const auto& [stored, shown] :
         std::vector<std::pair<std::optional<std::string>, boost::json::value>>{{std::nullopt, nullptr}, {"", ""}}) {
        config.srt_passphrase = stored;
        config.rtsp_url = std::nullopt;
        const auto unset = camera_config_for_bundle(config);
        EXPECT_EQ(unset.at("srt_passphrase"), shown);
        EXPECT_EQ(unset.at("rtsp_url"), nullptr);
    }
}

}  // namespace
}  // namespace brix::system
