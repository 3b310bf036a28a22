/*
 * Pins down the exact SDP text built from a camera config, and the picture size and frame rate
 * reported for a running source. Each expectation starts from the factory config with the fields
 * it depends on overridden. The SDP is compared as one whole string, so a change in line order,
 * spacing or CRLF endings fails the test.
 */
#include "services/camera/pipeline/stream_description.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brix::camera {
namespace {

// FEC is off and the codec is H.264, so payload type 96 is the sole one in the m= line until a
// test changes these fields.
CameraConfig sending_to(std::string host) {
    auto c = CameraConfig::factory();
    c.destination_host = std::move(host);
    c.destination_port = 5600;
    c.encoder_codec = "h264";
    c.encoder_h264_profile = "baseline";
    c.fec_enabled = false;
    return c;
}

TEST(StreamSdp, DescribesTheDestinationAndWhatIsSent) {
    const std::string h264 = "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;profile-level-id=42e02a\r\n";
    EXPECT_EQ(build_stream_sdp(sending_to("192.168.1.50"), 7),
              "v=0\r\no=- 7 7 IN IP4 192.168.1.50\r\ns=Zub Live Stream\r\nc=IN IP4 192.168.1.50\r\nt=0 0\r\n"
              "a=tool:brix-server\r\nm=video 5600 RTP/AVP 96\r\na=sendonly\r\n" +
                  h264);
    // The brackets are dropped and the address is shortened, fd00:0::1 to fd00::1, with IP6 in
    // both the o= and c= lines.
    EXPECT_EQ(build_stream_sdp(sending_to("[fd00:0::1]"), 7),
              "v=0\r\no=- 7 7 IN IP6 fd00::1\r\ns=Zub Live Stream\r\nc=IN IP6 fd00::1\r\nt=0 0\r\n"
              "a=tool:brix-server\r\nm=video 5600 RTP/AVP 96\r\na=sendonly\r\n" +
                  h264);
    EXPECT_EQ(build_stream_sdp(sending_to("localhost"), 7),
              "v=0\r\no=- 7 7 IN IP4 0.0.0.0\r\ns=Zub Live Stream (destined to localhost)\r\nc=IN IP4 0.0.0.0\r\n"
              "t=0 0\r\na=tool:brix-server\r\nm=video 5600 RTP/AVP 96\r\na=sendonly\r\n" +
                  h264);

    auto fec = sending_to("127.0.0.1");
    fec.fec_enabled = true;
    fec.encoder_h264_profile = "high";
    // With FEC on, the m= line lists red (121) and ulpfec (122) around the video's 96. The high
    // profile changes the start of profile-level-id from 42e0 to 6400, and the 2a at the end
    // stays.
    EXPECT_EQ(build_stream_sdp(fec, 9),
              "v=0\r\no=- 9 9 IN IP4 127.0.0.1\r\ns=Zub Live Stream\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
              "a=tool:brix-server\r\nm=video 5600 RTP/AVP 121 96 122\r\na=sendonly\r\n"
              "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;profile-level-id=64002a\r\n"
              "a=rtpmap:121 red/90000\r\na=fmtp:121 96/122\r\na=rtpmap:122 ulpfec/90000\r\n");
    // H.265 is sent without FEC.
    fec.encoder_codec = "h265";
    // fec_enabled is still true here, so the codec alone takes 121 and 122 away.
    EXPECT_EQ(build_stream_sdp(fec, 9),
              "v=0\r\no=- 9 9 IN IP4 127.0.0.1\r\ns=Zub Live Stream\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
              "a=tool:brix-server\r\nm=video 5600 RTP/AVP 96\r\na=sendonly\r\na=rtpmap:96 H265/90000\r\n");
}

TEST(RunningSourceFormat, PassthroughTakesTheStreamsSize) {
    struct Case {
        std::string camera_type;
        bool passthrough;
        std::string source_resolution;
        SourceFormat expected;
    };
    // The name is matched without regard to case or surrounding spaces. An unknown name such as
    // 4k, passthrough switched off, or a camera that isn't rtsp gives the configured size.
    const std::vector<Case> cases = {
        {"rtsp", true, " 1080P ", {1920, 1080, 25}}, {"rtsp", true, "720p", {1280, 720, 25}},
        {"rtsp", true, "4k", {640, 360, 25}},        {"rtsp", false, "1080p", {640, 360, 25}},
        {"rpicam", true, "1080p", {640, 360, 25}},
    };
    for (const auto& c : cases) {
        auto config = CameraConfig::factory();
        config.camera_type = c.camera_type;
        config.rtsp_passthrough = c.passthrough;
        config.source_resolution = c.source_resolution;
        // 640x360 differs from both named sizes, so the result shows which source the size came
        // from.
        config.resolution_width = 640;
        config.resolution_height = 360;
        config.framerate = 25;
        const auto format = running_source_format(config);
        EXPECT_EQ(format.width, c.expected.width) << c.source_resolution;
        EXPECT_EQ(format.height, c.expected.height) << c.source_resolution;
        EXPECT_EQ(format.framerate, c.expected.framerate) << c.source_resolution;
    }
}

}  // namespace
}  // namespace brix::camera
