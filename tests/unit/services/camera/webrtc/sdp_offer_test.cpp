/*
 * Checks how an SDP offer is split into a table of blocks, rtpmaps and fmtps, and how codecs and
 * H264 parameters are then looked up in that table. A payload type ties an rtpmap to its fmtp, so
 * much of the code tests that the two are matched rightly, whatever their order, case or spacing.
 * The last test works on the offer's text without a table and removes TCP candidates from it.
 */
#include "services/camera/webrtc/sdp_offer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brix::camera::webrtc {
namespace {

// A table that cannot be read is recorded as a failure and replaced by an empty one, so the test
// still runs through its other cases.
OfferTable table_of(std::string_view sdp) {
    auto table = read_offer_table(sdp);
    EXPECT_TRUE(table) << table.error();
    return table.value_or(OfferTable{});
}

// An H264 format counts only if an fmtp of the same payload type says packetization-mode=1; a
// missing fmtp counts as a no. H265 needs no fmtp and may be called HEVC. Case and stray spaces in
// the offer are ignored, and lines may end in LF or in nothing.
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
    // The codec argument, unlike the offer, is matched exactly: "H264" finds nothing. Nor does
    // "vp8", although the offer has it.
    for (const auto& c : cases)
        EXPECT_EQ(offer_has_codec(table_of(c.sdp), c.codec), c.expected) << c.codec << " in " << c.sdp;
}

// The result has no v= or m= line, so the formats are not inside any media section. An empty list
// of formats gives an empty offer.
std::string h264_offer(std::initializer_list<std::pair<const char*, const char*>> formats) {
    std::string sdp;
    for (const auto& [pt, params] : formats) {
        sdp += std::string("a=rtpmap:") + pt + " H264/90000\r\n";
        sdp += std::string("a=fmtp:") + pt + " " + params + "\r\n";
    }
    return sdp;
}

// An exact match comes first: main takes 4d002a although 4d001f is offered before it. Next comes
// the same profile at another level, as with 640c1f for high, where the first two digits agree.
// Failing that, the first usable format is taken, so high accepts 42001f.
TEST(OfferCodecFmtp, PrefersTheProfileThenTheSameProfileThenTheFirstOffered) {
    // The result is written anew with this prefix rather than copied from the offer, so it holds
    // level-asymmetry-allowed=1 even where the offer does not, and the profile-level-id is in
    // lower case.
    const std::string prefix = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=";
    struct Case {
        std::string sdp;
        const char* profile;
        const char* expected;
    };
    // With nothing usable in the offer, main gives 4d002a and high 64002a. Profile names are
    // case-sensitive, so "HIGH" is unknown and gives 42e01f, as an empty name does.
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
    for (const auto& c : cases) EXPECT_EQ(offer_codec_fmtp(table_of(c.sdp), c.profile), prefix + c.expected) << c.sdp;
}

// One bad number refuses the whole offer instead of skipping the line, in fmtp as well as in
// rtpmap. The range has to be checked before the value is narrowed to eight bits, where 300 would
// turn into 44.
TEST(OfferTable, PayloadTypesAreWholeNumbersFrom0To127) {
    struct Case {
        const char* line;
        std::optional<std::uint8_t> payload_type;  // nothing: the offer is refused
    };
    // Leading spaces and zeros are accepted, while signs, trailing characters, an empty field and
    // a number too long for an integer are not.
    const Case cases[] = {
        {"a=rtpmap:0 PCMU/8000", 0},
        {"a=rtpmap:127 H264/90000", 127},
        {"a=rtpmap: 96 H264/90000", 96},
        {"A=RTPMAP:096 H264/90000", 96},
        {"a=rtpmap:128 H264/90000", std::nullopt},
        {"a=rtpmap:300 H264/90000", std::nullopt},
        {"a=rtpmap:-5 H264/90000", std::nullopt},
        {"a=rtpmap:+5 H264/90000", std::nullopt},
        {"a=rtpmap:x H264/90000", std::nullopt},
        {"a=rtpmap:9x H264/90000", std::nullopt},
        {"a=rtpmap:99999999999999999999 H264/90000", std::nullopt},
        {"a=rtpmap:", std::nullopt},
        {"a=fmtp:x packetization-mode=1", std::nullopt},
        {"a=fmtp:1000 packetization-mode=1", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto table = read_offer_table(std::string("v=0\r\n") + c.line + "\r\n");
        if (!c.payload_type) {
            EXPECT_FALSE(table) << c.line;
            // A refused offer has no table to look into.
            continue;
        }
        ASSERT_TRUE(table) << c.line << ": " << table.error();
        ASSERT_EQ(table->rtpmaps.size(), 1u) << c.line;
        EXPECT_EQ(table->rtpmaps[0].payload_type, *c.payload_type) << c.line;
    }
    const auto refused = read_offer_table("a=rtpmap:x H264/90000\r\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), R"(the payload type "x" is not a number from 0 to 127)");
}

TEST(OfferTable, FormatsAreFoundByPayloadTypeAndBlock) {
    const std::string sdp =
        "v=0\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 100 101\r\n"
        "a=fmtp:101 packetization-mode=1;profile-level-id=42e01f\r\n"  // before its rtpmap
        "a=rtpmap:100 H264/90000\r\n"
        "a=rtpmap:101 H264/90000\r\n"
        "a=rtpmap:100 H264/90000\r\n"  // a repeat is visited once
        "a=fmtp:100 packetization-mode=1;profile-level-id=640c1f\r\n"
        "a=fmtp:100 packetization-mode=0;profile-level-id=4d001f\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
        "a=rtpmap:102 H264/90000\r\n"
        "a=fmtp:102 packetization-mode=1\r\n"
        "a=fmtp:100 packetization-mode=1;profile-level-id=42001f\r\n";
    const auto table = table_of(sdp);
    // Block 0 holds the lines before the first m= line, and each m= line opens a block of its own,
    // so the video sections are 1 and 2.
    ASSERT_EQ(table.blocks.size(), 3u);
    EXPECT_EQ(table.blocks[1].front(), "m=video 9 UDP/TLS/RTP/SAVPF 100 101");
    const auto visited = [&](std::optional<std::size_t> block) {
        std::vector<std::string> seen;
        for_each_h264_format(table, block, [&](std::uint8_t type, std::string_view params) {
            seen.push_back(std::to_string(type) + " " + std::string(params));
            // Returning true asks for the next format, so the list shows the complete visit.
            return true;
        });
        return seen;
    };
    // Without a block the formats follow the rtpmap lines, not the fmtp lines, so 100 comes before
    // 101. Type 100 appears twice because two of its fmtps have mode 1, one of them in the other
    // section; the one with mode 0 is left out.
    EXPECT_EQ(visited(std::nullopt), (std::vector<std::string>{"100 packetization-mode=1;profile-level-id=640c1f",
                                                               "100 packetization-mode=1;profile-level-id=42001f",
                                                               "101 packetization-mode=1;profile-level-id=42e01f",
                                                               "102 packetization-mode=1"}));
    EXPECT_EQ(visited(1), (std::vector<std::string>{"100 packetization-mode=1;profile-level-id=640c1f",
                                                    "101 packetization-mode=1;profile-level-id=42e01f"}));
    // The second section has an fmtp for 100 but no rtpmap for it, so within that block only 102
    // is a format.
    EXPECT_EQ(visited(2), (std::vector<std::string>{"102 packetization-mode=1"}));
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
    // Candidates 2, 3 and 5 go: the transport is matched in any case, with CRLF, LF or no line
    // end. Candidate 4 stays, as "tcpish" is not in the transport field, and so does the blank
    // line.
    EXPECT_EQ(count_tcp_candidates(offer), 3u);
    EXPECT_EQ(drop_tcp_candidates(offer), kept);
    EXPECT_EQ(count_tcp_candidates(kept), 0u);
    // Text without TCP candidates comes back unchanged, so dropping twice does no harm.
    EXPECT_EQ(drop_tcp_candidates(kept), kept);
}

}  // namespace
}  // namespace brix::camera::webrtc
