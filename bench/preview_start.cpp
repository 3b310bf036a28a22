// The WebRTC preview's start as a browser sees it: 10 aiortc browsers, one after another, each
// timed from its offer to its connection (ICE and DTLS done) and to its first decoded frame. The
// preview service runs in this process inside a network namespace of its own, the browsers in a
// second one joined by a veth pair; the stream is a live H.264 test pattern with a key frame
// every `key_frames_every` frames at 30 frames/s (first argument, default 30), so the first frame
// also waits for the next key frame. Needs root (namespaces) and python3-aiortc; not a Google
// Benchmark program.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "preview_browsers.hpp"
#include "text/strings.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kRuns = 10;

struct Figures {
    std::vector<double> ms;
    void add(const boost::json::object& result, const char* key) {
        if (result.at(key).is_null()) throw std::runtime_error(fmt::format("a browser gave no {}", key));
        ms.push_back(result.at(key).to_number<double>() * 1000);
    }
    void print(const char* what) {
        std::sort(ms.begin(), ms.end());
        fmt::print("{:<26} median {:>6.0f} ms   max {:>6.0f} ms   min {:>6.0f} ms\n", what, ms[ms.size() / 2],
                   ms.back(), ms.front());
    }
};

}  // namespace

int main(int argc, char** argv) {
    int key_frames_every = 30;
    if (argc > 1) {
        const auto parsed = brix::text::parse_unsigned(argv[1]);
        if (!parsed || *parsed == 0 || *parsed > 3000) {
            std::fprintf(stderr, "usage: %s [frames between key frames]\n", argv[0]);
            return 2;
        }
        key_frames_every = static_cast<int>(*parsed);
    }
    return brix::bench::run_in_namespaces(
        "preview_start", [&](const brix::test::NetnsPair& netns, brix::camera::CameraService& camera) {
            const auto source = brix::bench::start_test_pattern({.width = 640,
                                                                 .height = 480,
                                                                 .pattern = "ball",
                                                                 .kbps = 2000,
                                                                 .port = camera.rtp_port(),
                                                                 .key_frames_every = key_frames_every});
            if (auto started = camera.rtp_mirror().start(); !started) throw std::runtime_error(started.error());
            std::this_thread::sleep_for(2s);

            fmt::print("{} runs, a key frame every {} frames at 30 frames/s\n", kRuns, key_frames_every);
            Figures connected, first_frame, server_hello;
            for (int run = 0; run < kRuns; ++run) {
                brix::bench::PreviewBrowser browser(netns, fmt::format("start-{}", run),
                                                    {"--frames", "1", "--seconds", "20"});
                browser.answer(camera);
                const auto result = browser.result();
                connected.add(result, "connected_after_offer");
                first_frame.add(result, "first_frame_after_offer");
                server_hello.add(result, "server_hello_after_client_hello");
            }
            server_hello.print("ClientHello to ServerHello");
            connected.print("offer to connected");
            first_frame.print("offer to first frame");
        });
}
