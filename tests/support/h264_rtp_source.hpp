// The camera pipeline's preview mirror branch as a test plays it: gst-launch-1.0 arguments for a
// live test pattern encoded as H.264 (constrained baseline, 30 frames/s, a key frame a second
// unless told otherwise) and sent as RTP the way the pipeline sends it (payload type 96, MTU
// 1200, parameter sets before every key frame) to 127.0.0.1 at a port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brix::test {

struct H264RtpSource {
    int width;
    int height;
    std::string pattern;  // videotestsrc's
    int kbps;             // 0: the encoder's default rate
    std::uint16_t port;
    int key_frames_every = 30;  // frames
};

inline std::vector<std::string> h264_rtp_source_args(const H264RtpSource& source) {
    std::vector<std::string> args{"-q",
                                  "videotestsrc",
                                  "is-live=true",
                                  "pattern=" + source.pattern,
                                  "!",
                                  "video/x-raw,width=" + std::to_string(source.width) +
                                      ",height=" + std::to_string(source.height) + ",framerate=30/1",
                                  "!",
                                  "x264enc",
                                  "tune=zerolatency",
                                  "speed-preset=ultrafast",
                                  "key-int-max=" + std::to_string(source.key_frames_every),
                                  "bframes=0"};
    if (source.kbps > 0) {
        args.push_back("bitrate=" + std::to_string(source.kbps));
        args.push_back("vbv-buf-capacity=1000");
    }
    for (const char* rest : {"!", "video/x-h264,profile=constrained-baseline", "!", "rtph264pay", "config-interval=-1",
                             "pt=96", "mtu=1200", "aggregate-mode=zero-latency", "!", "udpsink", "host=127.0.0.1"}) {
        args.emplace_back(rest);
    }
    args.push_back("port=" + std::to_string(source.port));
    return args;
}

}  // namespace brix::test
