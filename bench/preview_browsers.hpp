// The preview benchmarks' stage, browsers and stream: a camera service of this process inside
// the first namespace of a pair; aiortc peers (tests/peers/webrtc) in the second, each
// exchanging its offer, answer and result through a directory of its own; and the live H.264
// test pattern that feeds the camera's RTP mirror.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "clock/clock.hpp"
#include "logger/process_log.hpp"
#include "process/child_process.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/webrtc/answer_offer.hpp"
#include "support/h264_rtp_source.hpp"
#include "support/netns_pair.hpp"

namespace brix::bench {

inline std::unique_ptr<process::ChildProcess> spawn_child(std::string program, std::vector<std::string> args) {
    auto child = process::ChildProcess::start(
        services::Command{.program = std::move(program),
                          .args = std::move(args),
                          .env = std::nullopt,
                          .stdin_mode = services::Command::Stdin::kNull},
        process::ChildOptions{.thread_name = "bench-child", .log_target = "bench", .log_prefix = "child"});
    return child ? std::move(*child) : nullptr;
}

// gst-launch-1.0 sending the test pattern to the camera's mirror port.
inline std::unique_ptr<process::ChildProcess> start_test_pattern(test::H264RtpSource source) {
    auto child = spawn_child("gst-launch-1.0", test::h264_rtp_source_args(source));
    if (!child) throw std::runtime_error("gst-launch-1.0 did not start");
    return child;
}

class PreviewBrowser {
public:
    // `options` go to the peer after its directory (--frames, --seconds, --hold).
    PreviewBrowser(const test::NetnsPair& netns, std::string name, const std::vector<std::string>& options)
        : dir_(std::filesystem::temp_directory_path() / fmt::format("brix-preview-bench-{}-{}", ::getpid(), name)) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::vector<std::string> command{"/usr/bin/python3", std::string(BRIX_PEERS_DIR) + "/webrtc/preview_peer.py",
                                         "--dir", dir_.string()};
        command.insert(command.end(), options.begin(), options.end());
        process_ = spawn_child("ip", netns.in_second(command));
        if (!process_) throw std::runtime_error("the browser did not start");
    }
    ~PreviewBrowser() {
        release();
        process_->wait_ended(std::chrono::seconds(20));
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    PreviewBrowser(const PreviewBrowser&) = delete;
    PreviewBrowser& operator=(const PreviewBrowser&) = delete;

    // Waits for the browser's offer and hands it the camera's answer.
    void answer(camera::CameraService& camera) const {
        if (!wait_for("offer.sdp", std::chrono::seconds(30))) throw std::runtime_error("a browser made no offer");
        auto accepted = camera::webrtc::answer_offer(
            {.type = "offer", .sdp = read("offer.sdp")},
            {.mirror = camera.rtp_mirror(), .registry = camera.previews(), .server_ports = {}, .clock = system_clock()},
            "h264", "baseline");
        if (!accepted) throw std::runtime_error(accepted.error().text);
        std::ofstream(dir_ / "answer.sdp.new") << accepted->answer.sdp;
        std::filesystem::rename(dir_ / "answer.sdp.new", dir_ / "answer.sdp");
    }

    // The peer's result.json; it renames the file into place whole.
    boost::json::object result() const {
        if (!wait_for("result.json", std::chrono::seconds(60))) throw std::runtime_error("a browser gave no result");
        return boost::json::parse(read("result.json")).as_object();
    }

    // Lets a browser that holds its connection go.
    void release() const { std::ofstream(dir_ / "release"); }

private:
    bool wait_for(const char* name, std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!std::filesystem::exists(dir_ / name)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::string read(const char* name) const {
        std::ifstream in(dir_ / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir_;
    std::unique_ptr<process::ChildProcess> process_;
};

// Runs `body` with a camera service in the first namespace of a fresh pair, its data in a
// scratch directory; the process's exit status, with what failed on stderr under `name`.
inline int run_in_namespaces(const char* name,
                             const std::function<void(const test::NetnsPair&, camera::CameraService&)>& body) {
    log::init_process_log();
    const auto root = std::filesystem::temp_directory_path() / fmt::format("{}-{}", name, ::getpid());
    int status = 0;
    try {
        auto netns = test::NetnsPair::create();
        if (!netns) throw std::runtime_error(netns.error());
        if (auto entered = (*netns)->enter_first(); !entered) throw std::runtime_error(entered.error());
        std::filesystem::create_directories(root);
        camera::CameraService camera(system_clock(), Paths(root));
        body(**netns, camera);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name, error.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}

}  // namespace brix::bench
