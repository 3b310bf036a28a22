#include "services/camera/source/rtsp_probe.hpp"

#include <gtest/gtest.h>

namespace brix::camera {
namespace {

using namespace std::chrono_literals;

RtspProbeOutcome read(std::string output, std::optional<int> code = 1) {
    return read_rtsp_probe(std::move(output), services::ExitStatus{.code = code, .signal = std::nullopt}, 1234ms);
}

TEST(RtspProbeOutput, CodecAndPictureSizeAsAnnounced) {
    struct Case {
        std::string output;
        std::optional<std::string> codec;
        std::optional<std::string> resolution;
    };
    const std::vector<Case> cases = {
        {"caps = application/x-rtp, encoding-name=(string)H264, width=(int)1920, height=(int)1080, "
         "a-framerate=(string)30000/1001",
         "h264", "1920x1080@30"},
        {"encoding-name=(string)H265 encoding-name=(string)H264 width=640 height=480 framerate=(fraction)25/1", "h265",
         "640x480@25"},
        {"Encoding-Name: h264 width: 1280 height: 720", "h264", "1280x720"},
        {"encoding-name=h265 width=(int)100, height=(int)1080", "h265", std::nullopt},
        {"width=(int)1920, height=(int)5000", std::nullopt, std::nullopt},
        {"width=(int)1920, height=(int)1080, framerate=(fraction)0/1", std::nullopt, "1920x1080"},
        {"width=(int)1920, height=(int)1080, framerate=(fraction)60/0", std::nullopt, "1920x1080@60"},
        {"width=(int)1920, height=(int)1080, a-framerate=(string)500", std::nullopt, "1920x1080"},
        {"width=(int)1920, height=(int)1080, framerate=(fraction)x", std::nullopt, "1920x1080"},
        // The key matches the end of a longer word, as GStreamer's own caps never need.
        {"bandwidth=(int)2000, height=(int)1080", std::nullopt, "2000x1080"},
        {"encoding-name=(string)VP8 width=(int)99999999999, height=(int)1080", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const auto outcome = read(c.output);
        EXPECT_EQ(outcome.codec, c.codec);
        EXPECT_EQ(outcome.resolution, c.resolution);
        EXPECT_EQ(outcome.latency_ms, 1234U);
    }
}

TEST(RtspProbeOutput, SuccessAndTheReasonOfAFailure) {
    struct Case {
        std::string output;
        std::optional<int> code;
        bool ok;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"Setting pipeline to PLAYING ...", 0, true, std::nullopt},
        {"Setting pipeline to PLAYING ...", 124, true, "timeout"},
        {"Progress: (open) Retrieving media info", 124, false, "timeout"},
        {"ERROR: ... Unauthorized\nUnauthorized (401)", 1, false, "unauthorized"},
        // Numbers and parameter sets hold "401" now and then: a healthy camera still plays.
        {"Setting pipeline to PLAYING ... ssrc=(uint)3144017035 sprop=Z0401aM", 0, true, std::nullopt},
        {"Could not open resource ... error 401 here", 1, false, "unknown"},
        {"Setting pipeline to PLAYING ... Connection refused", 1, false, "connection-refused"},
        {"the server refused the SETUP", 1, false, "connection-refused"},
        {"PLAYING Could not resolve server name.", 1, false, "dns-failure"},
        {"Could not open resource for reading and writing.\nFailed to connect. (Generic error)", 1, false, "unknown"},
        {"Setting pipeline to playing", 0, false, "unknown"},
        {"PLAYING", std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const auto outcome = read(c.output, c.code);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(rtsp_probe_reason(outcome), c.reason);
    }
}

TEST(RtspProbeOutput, CredentialsAreHiddenWhereverTheyAppear) {
    const std::string url = "rtsp://admin:Pa55word@10.0.0.9:554/live";
    struct Case {
        std::string text;
        std::string hidden;
    };
    const std::vector<Case> cases = {
        {"Progress: (connect) Connecting to rtsp://admin:Pa55word@10.0.0.9:554/live",
         "Progress: (connect) Connecting to rtsp://***:***@10.0.0.9:554/live"},
        {"location = RTSPS://other:x@cam/a and rtsp://10.0.0.9/x",
         "location = RTSPS://***:***@cam/a and rtsp://10.0.0.9/x"},
        {"a user's Pa55word echoed, Pa55word again", "a user's *** echoed, *** again"},
        {"cname=(string)\"user3930508703\\@host\" rtsp://", "cname=(string)\"user3930508703\\@host\" rtsp://"},
    };
    for (const auto& c : cases) EXPECT_EQ(hide_rtsp_credentials(c.text, url), c.hidden);
    EXPECT_EQ(hide_rtsp_credentials("no secret here", "rtsp://10.0.0.9/live"), "no secret here");
    // A camera without an address (a USB camera's configuration) still hides addresses in the text.
    EXPECT_EQ(hide_rtsp_credentials("to rtsp://a:b@h/x", ""), "to rtsp://***:***@h/x");
    EXPECT_EQ(hide_rtsp_credentials("user only rtsp://u@h/", "rtsp://u@h/"), "user only rtsp://***:***@h/");
    // A password holding "@", ":" and an escape hides whole, in the address and on its own.
    const std::string tricky = "rtsp://admin:p@ss:w%40rd@10.0.0.9:554/live";
    EXPECT_EQ(hide_rtsp_credentials("Connecting to " + tricky + ", password p@ss:w%40rd", tricky),
              "Connecting to rtsp://***:***@10.0.0.9:554/live, password ***");
}

TEST(RtspProbeOutput, LeadingNumbersAndCapsValues) {
    EXPECT_EQ(parse_leading_u32("4294967295x"), 4294967295U);
    EXPECT_EQ(parse_leading_u32("4294967296"), std::nullopt);
    EXPECT_EQ(parse_leading_u32("x1"), std::nullopt);
    EXPECT_EQ(parse_leading_u32("007/"), 7U);
    EXPECT_EQ(caps_value_after("width=(int)  640", "width"), "640");
    // Whatever follows the first pattern found, value or not.
    EXPECT_EQ(caps_value_after("width=(int) , width: 320", "width"), ", width: 320");
    EXPECT_EQ(caps_value_after("width=", "width"), std::nullopt);
}

}  // namespace
}  // namespace brix::camera
