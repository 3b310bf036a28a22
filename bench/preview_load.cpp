// The WebRTC preview under load: 1, 4 and 10 aiortc browsers on one 4 Mbit/s mirrored H.264
// stream (a live gst-launch-1.0 test pattern). The preview service runs in this process inside
// a network namespace of its own; the browsers run in a second one joined by a veth pair. For
// each count: CPU of this process per second of a 10 s window, packets written per second,
// lagged packets (0 expected) and the time from the answer to each browser's first decoded frame.
// Needs root (namespaces) and python3-aiortc; not a Google Benchmark program.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "preview_browsers.hpp"

namespace {

using namespace std::chrono_literals;
using brix::bench::PreviewBrowser;

constexpr auto kWindow = 10s;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void run(const brix::test::NetnsPair& netns, brix::camera::CameraService& camera, int sessions) {
    auto& mirror = camera.rtp_mirror();
    const auto& counters = mirror.counters();
    std::vector<std::unique_ptr<PreviewBrowser>> browsers;
    for (int i = 0; i < sessions; ++i) {
        browsers.push_back(std::make_unique<PreviewBrowser>(
            netns, fmt::format("{}-{}", sessions, i),
            std::vector<std::string>{"--frames", "1", "--seconds", "30", "--hold", "120"}));
    }
    const auto lagged_before = counters.lagged_packets_total.load();
    for (const auto& browser : browsers) browser->answer(camera);
    std::vector<double> first_frame_ms;
    for (const auto& browser : browsers) {
        const auto result = browser->result();
        if (result.at("first_frame_after").is_null()) throw std::runtime_error("a browser decoded nothing");
        first_frame_ms.push_back(result.at("first_frame_after").to_number<double>() * 1000);
    }

    const auto written_start = counters.write_packets_total.load();
    const auto cpu_start = cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kWindow);
    const auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const auto cpu = cpu_seconds() - cpu_start;
    const auto written = counters.write_packets_total.load() - written_start;
    std::sort(first_frame_ms.begin(), first_frame_ms.end());
    fmt::print("{:>8} {:>10.1f} {:>12.0f} {:>8} {:>10.0f} {:>10.0f} {:>10}\n", sessions, 100 * cpu / wall,
               static_cast<double>(written) / wall, counters.lagged_packets_total.load() - lagged_before,
               first_frame_ms[first_frame_ms.size() / 2], first_frame_ms.back(), mirror.peer_count());

    for (const auto& browser : browsers) browser->release();
    browsers.clear();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (mirror.peer_count() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
}

}  // namespace

int main() {
    return brix::bench::run_in_namespaces(
        "preview_load", [](const brix::test::NetnsPair& netns, brix::camera::CameraService& camera) {
            // The mirror branch as the pipeline sends it: H.264 RTP, payload type 96, at 4 Mbit/s.
            const auto source = brix::bench::start_test_pattern(
                {.width = 640, .height = 480, .pattern = "snow", .kbps = 4000, .port = camera.rtp_port()});
            if (auto started = camera.rtp_mirror().start(); !started) throw std::runtime_error(started.error());

            const auto received_at = camera.rtp_mirror().counters().rtp_bytes_total.load();
            std::this_thread::sleep_for(5s);
            const auto mirror_bps = (camera.rtp_mirror().counters().rtp_bytes_total.load() - received_at) * 8 / 5;
            fmt::print("mirror: {:.2f} Mbit/s, {} packets so far\n", static_cast<double>(mirror_bps) / 1e6,
                       camera.rtp_mirror().counters().rtp_packets_total.load());
            fmt::print("{:>8} {:>10} {:>12} {:>8} {:>10} {:>10} {:>10}\n", "sessions", "cpu %", "written/s", "lagged",
                       "first ms", "worst ms", "peers");
            for (const int sessions : {1, 4, 10}) run(netns, camera, sessions);
        });
}
