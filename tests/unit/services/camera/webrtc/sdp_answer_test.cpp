/*
 * Takes SDP offers through the steps that lead to an answer and checks both the values read and
 * the text written. An offer is first split into a table, then an fmtp is chosen from it, then the
 * offer is read with that fmtp, and the answer is written from the result and from local ICE, DTLS
 * and stream values. The same fmtp has to go into reading and into the local values, or the answer
 * could pair a payload type with parameters it was not offered with.
 */
#include "services/camera/webrtc/sdp_answer.hpp"

#include <gtest/gtest.h>

#include "services/camera/webrtc/sdp_offer.hpp"

namespace brix::camera::webrtc {
namespace {

// What a browser offers when it wants to receive video, with audio and a data channel beside.
constexpr std::string_view kOffer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1 2\r\n"
    "a=fingerprint:sha-256 "
    "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:0\r\n"
    "a=recvonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=ice-ufrag:Ab1x\r\n"
    "a=ice-pwd:abcdefghijklmnopqrstuv\r\n"
    "a=setup:actpass\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:1\r\n"
    "a=recvonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\n"
    "a=rtpmap:102 H264/90000\r\n"
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
    "a=rtpmap:103 H264/90000\r\n"
    "a=fmtp:103 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=candidate:1 1 udp 2122260223 10.0.0.2 50000 typ host\r\n"
    "a=candidate:2 1 udp 2122194687 fd00::2 50001 typ host\r\n"
    "a=ice-ufrag:Vx9z\r\n"
    "a=ice-pwd:zyxwvutsrqponmlkjihgfedc\r\n"
    "a=setup:actpass\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=mid:2\r\n"
    "a=sctp-port:5000\r\n";

OfferTable table_of(std::string_view sdp) {
    auto table = read_offer_table(sdp);
    // The message after << is evaluated only when the check fails, so error() is not called on a
    // table that was read. The check does not stop the test: the caller goes on with an empty
    // table and the failure stays recorded.
    EXPECT_TRUE(table) << table.error();
    return table.value_or(OfferTable{});
}

// These values are fixed so that the answer can be compared as a whole. Only the fmtp varies,
// since it has to match the one used to read the offer.
LocalAnswer local_answer(std::string fmtp) {
    return {.session_id = 42,
            .ice_ufrag = "LoCa",
            .ice_pwd = "localpasswordlocalpassw",
            .fingerprint_sha256 = "AA:BB",
            .candidates = {"a=candidate:1 1 UDP 2015363327 10.0.0.1 40000 typ host"},
            .codec = "h264",
            .fmtp = std::move(fmtp),
            .ssrc = 1234};
}

TEST(SdpAnswer, ReadsTheVideoSectionAndItsTransport) {
    const auto fmtp = offer_codec_fmtp(table_of(kOffer), "baseline");
    const auto offer = read_offer(table_of(kOffer), "h264", fmtp);
    ASSERT_TRUE(offer) << offer.error();
    // Media sections are counted from zero, so audio is 0 and video is 1.
    EXPECT_EQ(offer->video_section, 1u);
    EXPECT_EQ(offer->payload_type, 103u);  // carries the chosen profile-level-id 42e01f
    // The credentials are those of the video section; the audio section has others (Ab1x).
    EXPECT_EQ(offer->ice_ufrag, "Vx9z");
    EXPECT_EQ(offer->ice_pwd, "zyxwvutsrqponmlkjihgfedc");
    // The fingerprint stands above the first media section, so it is found at session level and
    // applies to the video section too.
    EXPECT_EQ(offer->fingerprint_algorithm, "sha-256");
    ASSERT_EQ(offer->fingerprint.size(), 32u);
    EXPECT_EQ(offer->fingerprint[0], 0x0A);
    // The offer says actpass, which leaves the choice to the answerer. The browser becomes the
    // DTLS client, and the answer in the next test says passive to match.
    EXPECT_TRUE(offer->remote_is_dtls_client);
    EXPECT_EQ(offer->candidates.size(), 2u);
    EXPECT_EQ(offer->bundle_mids, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(SdpAnswer, AcceptsVideoSendOnlyAndRefusesTheRest) {
    const auto fmtp = offer_codec_fmtp(table_of(kOffer), "baseline");
    const auto offer = read_offer(table_of(kOffer), "h264", fmtp);
    ASSERT_TRUE(offer) << offer.error();
    // The answer has to keep a section for each one offered, in the same order, because SDP pairs
    // them by position. Audio and data are refused with port 0 and inactive, and only mid 1 stays
    // in the BUNDLE group although the offer grouped all three.
    const auto answer = write_answer(*offer, local_answer(fmtp));
    const std::string expected =
        "v=0\r\n"
        "o=- 42 2 IN IP4 127.0.0.1\r\n"
        "s=-\r\n"
        "t=0 0\r\n"
        "a=group:BUNDLE 1\r\n"
        "a=msid-semantic: WMS zub-preview\r\n"
        "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\n"
        "c=IN IP4 0.0.0.0\r\n"
        "a=mid:0\r\n"
        "a=inactive\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 103\r\n"
        "c=IN IP4 0.0.0.0\r\n"
        "a=ice-ufrag:LoCa\r\n"
        "a=ice-pwd:localpasswordlocalpassw\r\n"
        "a=fingerprint:sha-256 AA:BB\r\n"
        "a=setup:passive\r\n"
        "a=mid:1\r\n"
        "a=sendonly\r\n"
        "a=rtcp-mux\r\n"
        "a=msid:zub-preview video\r\n"
        "a=rtpmap:103 H264/90000\r\n"
        "a=rtcp-fb:103 goog-remb\r\n"
        "a=rtcp-fb:103 ccm fir\r\n"
        "a=rtcp-fb:103 nack\r\n"
        "a=rtcp-fb:103 nack pli\r\n"
        "a=fmtp:103 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
        "a=ssrc:1234 cname:zub-preview\r\n"
        "a=ssrc:1234 msid:zub-preview video\r\n"
        "a=candidate:1 1 UDP 2015363327 10.0.0.1 40000 typ host\r\n"
        "a=end-of-candidates\r\n"
        "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n"
        "c=IN IP4 0.0.0.0\r\n"
        "a=mid:2\r\n"
        "a=inactive\r\n";
    // Comparing the full text also fixes the order of the lines and their CRLF ends.
    EXPECT_EQ(answer, expected);
}

// This offer has no direction line, which SDP reads as sendrecv, so the section counts as one that
// receives. It also has no group line and calls the codec HEVC.
TEST(SdpAnswer, H265AndTheActiveRole) {
    const std::string offer_text =
        "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 49\r\na=mid:v\r\na=rtcp-mux\r\na=rtpmap:49 HEVC/90000\r\n"
        "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuv\r\na=fingerprint:sha-256 01:02\r\na=setup:passive\r\n";
    const auto offer = read_offer(table_of(offer_text), "h265", "");
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->payload_type, 49u);
    // The remote side is passive, so the local side has to open the DTLS handshake and the answer
    // says active.
    EXPECT_FALSE(offer->remote_is_dtls_client);
    auto local = local_answer("");
    local.codec = "h265";
    const auto answer = write_answer(*offer, local);
    // The offered name HEVC is accepted as h265, but the answer writes H265.
    EXPECT_NE(answer.find("a=rtpmap:49 H265/90000\r\n"), std::string::npos);
    EXPECT_NE(answer.find("a=setup:active\r\n"), std::string::npos);
    // An empty fmtp leaves the line out altogether, and without a group in the offer the answer
    // has none either.
    EXPECT_EQ(answer.find("a=fmtp:"), std::string::npos);
    EXPECT_EQ(answer.find("a=group:BUNDLE"), std::string::npos);
}

TEST(SdpAnswer, RefusesOffersItCannotServe) {
    // This has a usable H264 format and RTCP multiplexing but no credentials and no fingerprint.
    // Since it ends inside the video section, each line that a case appends belongs to that
    // section.
    const std::string base =
        "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\na=rtcp-mux\r\na=rtpmap:102 H264/90000\r\n"
        "a=fmtp:102 packetization-mode=1\r\n";
    const std::string credentials = "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuv\r\n";
    const std::string fingerprint = "a=fingerprint:sha-256 01:02\r\n";
    struct Case {
        std::string sdp;
        const char* error;
    };
    // Each case lacks or spoils one thing, so that the expected message has a single cause. The
    // last two cannot build on base, because what they leave out or replace is part of it.
    const Case cases[] = {
        {"v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\n", "the offer has no video section that receives"},
        {base + "a=sendonly\r\n" + credentials + fingerprint, "the offer has no video section that receives"},
        {base + fingerprint, "the offer has no ICE credentials"},
        {base + credentials, "the offer has no DTLS fingerprint"},
        {base + credentials + "a=fingerprint:sha-256 XY:02\r\n", "the DTLS fingerprint is not hexadecimal"},
        {base + credentials + fingerprint + "a=setup:holdconn\r\n", "the DTLS setup role holdconn is not known"},
        {"v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\na=rtpmap:102 H264/90000\r\na=fmtp:102 packetization-mode=1\r\n" +
             credentials + fingerprint,
         "the video section does not multiplex RTCP"},
        {"v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtcp-mux\r\na=rtpmap:96 VP8/90000\r\n" + credentials + fingerprint,
         "the video section offers no h264 format"},
    };
    for (const auto& c : cases) {
        // Reading the table succeeds for all these offers; the refusal has to come from
        // read_offer.
        const auto offer = read_offer(table_of(c.sdp), "h264", "packetization-mode=1;profile-level-id=42e01f");
        ASSERT_FALSE(offer) << c.sdp;
        EXPECT_EQ(offer.error(), c.error);
    }
}

}  // namespace
}  // namespace brix::camera::webrtc
