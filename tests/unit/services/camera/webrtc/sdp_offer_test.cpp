#include "services/camera/webrtc/sdp_offer.hpp"

#include <gtest/gtest.h>

namespace brix::camera::webrtc {
namespace {

TEST(OfferHasCodec, ReadsFormatsTheWayBrowsersWriteThem) {
    struct Case {
        const char* sdp;
        const char* codec;
        bool expected;
    };
    const Case cases[] = {
        {"a=rtpmap:102 H264/90000\r\na=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1\r\n", "h264", true},
        {"a=rtpmap:102 H264/90000\r\na=fmtp:102 packetization-mode=0\r\n", "h264", false},
        {"a=rtpmap:102 H264/90000\r\n", "h264", false},
        // The fmtp of another payload type does not count.
        {"a=rtpmap:102 H264/90000\r\na=fmtp:103 packetization-mode=1\r\n", "h264", false},
        {"  A=RTPMAP:102 h264/90000  \nA=FMTP:102 Profile-Level-Id=42e01f ; PACKETIZATION-MODE=1 \n", "h264", true},
        {"a=rtpmap:96 H265/90000\n", "h265", true},
        {"a=rtpmap:96 HEVC/90000", "h265", true},
        {"a=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1\n", "h265", false},
        {"a=rtpmap:96 VP8/90000\n", "vp8", false},
        {"a=rtpmap:102 H264/90000\na=fmtp:102 packetization-mode=1\n", "H264", false},
    };
    for (const auto& c : cases) EXPECT_EQ(offer_has_codec(c.sdp, c.codec), c.expected) << c.codec << " in " << c.sdp;
}

std::string h264_offer(std::initializer_list<std::pair<const char*, const char*>> formats) {
    std::string sdp;
    for (const auto& [pt, params] : formats) {
        sdp += std::string("a=rtpmap:") + pt + " H264/90000\r\n";
        sdp += std::string("a=fmtp:") + pt + " " + params + "\r\n";
    }
    return sdp;
}

TEST(OfferCodecFmtp, PrefersTheProfileThenTheSameProfileThenTheFirstOffered) {
    const std::string prefix = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=";
    struct Case {
        std::string sdp;
        const char* profile;
        const char* expected;
    };
    const Case cases[] = {
        {h264_offer({{"100", "packetization-mode=1;profile-level-id=42e01f"},
                     {"101", "packetization-mode=1;profile-level-id=640c1f"}}),
         "high", "640c1f"},
        {h264_offer({{"100", "packetization-mode=1;profile-level-id=42001f"}}), "high", "42001f"},
        {h264_offer({{"100", "packetization-mode=1;profile-level-id=42e01f"},
                     {"101", "packetization-mode=1;profile-level-id=4d0032"}}),
         "main", "4d0032"},
        {h264_offer({{"100", "packetization-mode=1;profile-level-id=4d001f"},
                     {"101", "packetization-mode=1;profile-level-id=4d002a"}}),
         "main", "4d002a"},
        {"", "main", "4d002a"},
        {h264_offer({{"100", "packetization-mode=1;profile-level-id=640C1F"}}), "baseline", "640c1f"},
        // Malformed values and packetization mode 0 are passed over.
        {h264_offer({{"100", "packetization-mode=1;profile-level-id=42e01"},
                     {"101", "packetization-mode=1;profile-level-id=42e0zz"},
                     {"102", "packetization-mode=0;profile-level-id=640c1f"}}),
         "high", "64002a"},
        {"", "HIGH", "42e01f"},
        {"", "", "42e01f"},
    };
    for (const auto& c : cases) EXPECT_EQ(offer_codec_fmtp(c.sdp, c.profile), prefix + c.expected) << c.sdp;
}

TEST(TcpCandidates, AreDroppedWithTheirLineEndsAndNothingElseChanges) {
    const std::string offer =
        "v=0\r\n"
        "a=candidate:1 1 udp 2122260223 10.0.0.2 50000 typ host\r\n"
        "a=candidate:2 1 TCP 1518280447 10.0.0.2 9 typ host tcptype active\r\n"
        "\r\n"
        "A=Candidate:3 1 tcp 1518214911 fd00::2 9 typ host tcptype active\n"
        "a=candidate:4 1 udp 2122194687 fd00::2 50001 typ host generation 0 network-id tcpish\r\n"
        "a=end-of-candidates\r\n"
        "a=candidate:5 1 tcp 1 10.0.0.2 9 typ host";
    const std::string kept =
        "v=0\r\n"
        "a=candidate:1 1 udp 2122260223 10.0.0.2 50000 typ host\r\n"
        "\r\n"
        "a=candidate:4 1 udp 2122194687 fd00::2 50001 typ host generation 0 network-id tcpish\r\n"
        "a=end-of-candidates\r\n";
    EXPECT_EQ(count_tcp_candidates(offer), 3u);
    EXPECT_EQ(drop_tcp_candidates(offer), kept);
    EXPECT_EQ(count_tcp_candidates(kept), 0u);
    EXPECT_EQ(drop_tcp_candidates(kept), kept);
}

}  // namespace
}  // namespace brix::camera::webrtc
