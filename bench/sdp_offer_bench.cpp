// Reading a browser's offer the way the preview does before it takes a session place: the
// table, the codec check, the H.264 format parameters and the video section. The offer is the
// costly kind: a video section of nothing but H.264 formats (rtpmap and fmtp lines), up to the
// 51 KB that a request body of 64 KiB holds as JSON. The time per byte should not grow with the
// size.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "services/camera/webrtc/sdp_answer.hpp"
#include "services/camera/webrtc/sdp_offer.hpp"

namespace {

namespace webrtc = brix::camera::webrtc;

std::string h264_heavy_offer(std::size_t bytes) {
    std::string sdp =
        "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
        "a=fingerprint:sha-256 "
        "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\na=recvonly\r\na=rtcp-mux\r\n"
        "a=ice-ufrag:Ab1x\r\na=ice-pwd:abcdefghijklmnopqrstuv\r\na=setup:actpass\r\n";
    for (unsigned i = 0; sdp.size() < bytes; ++i) {
        const auto type = 96 + i % 32;
        sdp += fmt::format(
            "a=rtpmap:{} H264/90000\r\na=fmtp:{} level-asymmetry-allowed=1;packetization-mode=1;"
            "profile-level-id=42{:04x}\r\n",
            type, type, i % 0x10000);
    }
    return sdp;
}

void BM_ReadH264HeavyOffer(benchmark::State& state) {
    const auto sdp = h264_heavy_offer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const auto table = webrtc::read_offer_table(sdp);
        if (!table || !webrtc::offer_has_codec(*table, "h264")) state.SkipWithError("the offer was refused");
        const auto fmtp = webrtc::offer_codec_fmtp(*table, "high");
        auto remote = webrtc::read_offer(*table, "h264", fmtp);
        if (!remote) state.SkipWithError(remote.error().c_str());
        benchmark::DoNotOptimize(remote);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sdp.size()));
    state.SetComplexityN(static_cast<std::int64_t>(sdp.size()));
}
BENCHMARK(BM_ReadH264HeavyOffer)->Arg(4 << 10)->Arg(16 << 10)->Arg(51 << 10)->Complexity(benchmark::oN);

}  // namespace
