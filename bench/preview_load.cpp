// The WebRTC preview under load: 1, 4 and 10 aiortc browsers on one 4 Mbit/s mirrored H.264
// stream (a live gst-launch-1.0 test pattern). The preview service runs in this process inside
// a network namespace of its own; the browsers run in a second one joined by a veth pair. For
// each count: CPU of this process per second of a 10 s window, packets written per second,
// lagged packets (0 expected) and the time from the answer to each browser's first decoded frame.
// Needs root (namespaces) and python3-aiortc; not a Google Benchmark program.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "clock/clock.hpp"
#include "logger/process_log.hpp"
#include "process/child_process.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/webrtc/answer_offer.hpp"
#include "support/h264_rtp_source.hpp"
#include "support/netns_pair.hpp"

namespace {

using namespace std::chrono_literals;
using brix::process::ChildProcess;
namespace fs = std::filesystem;

constexpr auto kWindow = 10s;

std::unique_ptr<ChildProcess> spawn(std::string program, std::vector<std::string> args) {
    auto child = ChildProcess::start(
        brix::services::Command{.program = std::move(program),
                                .args = std::move(args),
                                .env = std::nullopt,
                                .stdin_mode = brix::services::Command::Stdin::kNull},
        brix::process::ChildOptions{.thread_name = "bench-child", .log_target = "bench", .log_prefix = "child"});
    return child ? std::move(*child) : nullptr;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool wait_for_file(const fs::path& path, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Peer {
    fs::path dir;
    std::unique_ptr<ChildProcess> process;
};

void run(const brix::test::NetnsPair& netns, brix::camera::CameraService& camera, int sessions) {
    auto& mirror = camera.rtp_mirror();
    const auto& counters = mirror.counters();
    std::vector<Peer> peers;
    for (int i = 0; i < sessions; ++i) {
        auto dir = fs::temp_directory_path() / fmt::format("brix-preview-bench-{}-{}-{}", ::getpid(), sessions, i);
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto process =
            spawn("ip", netns.in_second({"/usr/bin/python3", std::string(BRIX_PEERS_DIR) + "/webrtc/preview_peer.py",
                                         "--dir", dir.string(), "--frames", "1", "--seconds", "30", "--hold", "120"}));
        peers.push_back({dir, std::move(process)});
    }
    const auto lagged_before = counters.lagged_packets_total.load();
    for (auto& peer : peers) {
        if (!wait_for_file(peer.dir / "offer.sdp", 30s)) throw std::runtime_error("a browser made no offer");
        auto accepted = brix::camera::webrtc::answer_offer(
            {.type = "offer", .sdp = read_file(peer.dir / "offer.sdp")},
            {.mirror = mirror, .registry = camera.previews(), .server_ports = {}, .clock = brix::system_clock()},
            "h264", "baseline");
        if (!accepted) throw std::runtime_error(accepted.error().text);
        std::ofstream(peer.dir / "answer.sdp.new") << accepted->answer.sdp;
        fs::rename(peer.dir / "answer.sdp.new", peer.dir / "answer.sdp");
    }
    std::vector<double> first_frame_ms;
    for (auto& peer : peers) {
        if (!wait_for_file(peer.dir / "result.json", 60s)) throw std::runtime_error("a browser gave no result");
        std::this_thread::sleep_for(50ms);
        const auto result = boost::json::parse(read_file(peer.dir / "result.json")).as_object();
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

    for (auto& peer : peers) std::ofstream(peer.dir / "release");
    for (auto& peer : peers) {
        if (peer.process) peer.process->wait_ended(20s);
        fs::remove_all(peer.dir);
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (mirror.peer_count() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
}

}  // namespace

int main() {
    brix::log::init_process_log();
    auto netns = brix::test::NetnsPair::create();
    if (!netns) {
        std::fprintf(stderr, "preview_load: %s\n", netns.error().c_str());
        return 1;
    }
    if (auto entered = (*netns)->enter_first(); !entered) {
        std::fprintf(stderr, "preview_load: %s\n", entered.error().c_str());
        return 1;
    }
    const auto root = fs::temp_directory_path() / fmt::format("brix-preview-bench-{}", ::getpid());
    fs::create_directories(root);
    try {
        brix::camera::CameraService camera(brix::system_clock(), brix::Paths(root));
        // The mirror branch as the pipeline sends it: H.264 RTP, payload type 96, at 4 Mbit/s.
        auto source =
            spawn("gst-launch-1.0",
                  brix::test::h264_rtp_source_args(
                      {.width = 640, .height = 480, .pattern = "snow", .kbps = 4000, .port = camera.rtp_port()}));
        if (!source) throw std::runtime_error("gst-launch-1.0 did not start");
        if (auto started = camera.rtp_mirror().start(); !started) throw std::runtime_error(started.error());

        const auto received_at = camera.rtp_mirror().counters().rtp_bytes_total.load();
        std::this_thread::sleep_for(5s);
        const auto mirror_bps = (camera.rtp_mirror().counters().rtp_bytes_total.load() - received_at) * 8 / 5;
        fmt::print("mirror: {:.2f} Mbit/s, {} packets so far\n", static_cast<double>(mirror_bps) / 1e6,
                   camera.rtp_mirror().counters().rtp_packets_total.load());
        fmt::print("{:>8} {:>10} {:>12} {:>8} {:>10} {:>10} {:>10}\n", "sessions", "cpu %", "written/s", "lagged",
                   "first ms", "worst ms", "peers");
        for (const int sessions : {1, 4, 10}) run(**netns, camera, sessions);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "preview_load: %s\n", error.what());
        fs::remove_all(root);
        return 1;
    }
    fs::remove_all(root);
    return 0;
}
