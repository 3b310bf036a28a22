/*
 * Checks what an offer gets when the preview module cannot be loaded. It sends a well-formed offer
 * through answer_offer with a registry that points at an absent file, then looks at the error, the
 * log and the places left in the registry.
 */
#include "services/camera/webrtc/preview_module_loader.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "clock/clock.hpp"
#include "services/camera/webrtc/answer_offer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace brix::camera::webrtc {
namespace {

// The log target whose lines are captured and counted below.
constexpr std::string_view kPreviewLog = "brix_server::services::webrtc_preview";

// A video-only offer the server could serve, but for the module.
constexpr std::string_view kOffer =
    "v=0\r\n"
    "o=- 1 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=fingerprint:sha-256 "
    "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:0\r\n"
    "a=recvonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:102 H264/90000\r\n"
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host\r\n"
    "a=ice-ufrag:Vx9z\r\n"
    "a=ice-pwd:zyxwvutsrqponmlkjihgfedc\r\n"
    "a=setup:actpass\r\n";

TEST(PreviewModuleLoader, AnOfferWithoutTheModuleIsUnavailableAndTakesNoPlace) {
    test::TempDir dir;
    test::LogCapture log(kPreviewLog);
    RtpMirror mirror(system_clock(), 0);
    // The temporary directory is empty, so loading from this path fails.
    PreviewRegistry registry(dir / kPreviewModuleFile);
    const OfferContext context{.mirror = mirror, .registry = registry, .server_ports = {}, .clock = system_clock()};

    // Each offer tries the load again, so a module installed later is found.
    for (int offer = 0; offer < 2; ++offer) {
        const auto refused = answer_offer({.type = "offer", .sdp = std::string(kOffer)}, context, "h264", "baseline");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().unavailable);
        EXPECT_EQ(refused.error().text, "WebRTC preview is unavailable on this server");
    }
    // Two lines for two offers show that the first failure is not remembered in place of a new
    // attempt.
    EXPECT_EQ(log.count("WebRTC preview unavailable: load " + (dir / kPreviewModuleFile).string()), 2U);

    // The reservations are kept in a vector so that they are all held at once. Reaching
    // kMaxSessions then proves that neither refused offer still occupies a place.
    std::vector<PreviewRegistry::Reservation> places;
    for (std::size_t i = 0; i < PreviewRegistry::kMaxSessions; ++i) {
        auto place = registry.reserve();
        ASSERT_TRUE(place);
        places.push_back(std::move(*place));
    }
}

}  // namespace
}  // namespace brix::camera::webrtc
