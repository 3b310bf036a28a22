// What an operator waits for at the camera: from start to the first RTP datagram on the wire
// (with GStreamer's plugin registry warm, and cold as after an update or on first boot), and
// the stop, end of stream included. A test pattern of 640x480 at 30 frames/s goes to a
// loopback socket; the pipeline's files go under a temporary tree.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "clock/clock.hpp"
#include "services/camera/camera_service.hpp"

namespace {

namespace fs = std::filesystem;
using brix::camera::CameraConfig;
using brix::camera::CameraService;

// A UDP socket on 127.0.0.1 that the pipeline sends to.
class Wire {
public:
    Wire() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot bind the wire socket");
        }
        port_ = ntohs(address.sin_port);
    }
    ~Wire() { ::close(fd_); }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    std::uint16_t port() const { return port_; }
    void drain() const {
        char buffer[2048];
        while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
    bool wait_datagram() const {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 20000) != 1) return false;
        char buffer[2048];
        return ::recv(fd_, buffer, sizeof buffer, 0) > 0;
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

struct Bench {
    Bench() {
        ::setenv("ZUB_CAMERA_WEBRTC_RTP_PORT", "0", 1);
        config.camera_type = "test";
        config.protocol = "udp";
        config.destination_host = "127.0.0.1";
        config.destination_port = wire.port();
        config.resolution_width = 640;
        config.resolution_height = 480;
        config.framerate = 30;
        config.keyframe_interval = 1;
        config.hls_enabled = false;
    }
    ~Bench() { fs::remove_all(root); }

    CameraService camera() const { return CameraService(brix::system_clock(), brix::Paths(root)); }

    const fs::path root = fs::temp_directory_path() / ("brix-camera-bench-" + std::to_string(::getpid()));
    Wire wire;
    CameraConfig config = CameraConfig::factory();
};

void start_until_rtp(benchmark::State& state, CameraService& camera, const Bench& bench) {
    bench.wire.drain();
    const auto held = camera.lock_lifecycle();
    if (auto started = camera.start(held, bench.config); !started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    if (!bench.wire.wait_datagram()) state.SkipWithError("no RTP datagram arrived");
}

// With `cold`, each start rebuilds the registry from the plugin files, as the first start after
// boot does.
void BM_StartToFirstRtp(benchmark::State& state, bool cold) {
    Bench bench;
    const auto registry = bench.root / "registry.bin";
    if (cold) ::setenv("GST_REGISTRY", registry.c_str(), 1);
    for (auto _ : state) {
        state.PauseTiming();
        if (cold) fs::remove(registry);
        CameraService camera = bench.camera();
        state.ResumeTiming();
        start_until_rtp(state, camera, bench);
        state.PauseTiming();
        (void)camera.stop(brix::camera::kStopCamera);
        state.ResumeTiming();
    }
    if (cold) ::unsetenv("GST_REGISTRY");
}
BENCHMARK_CAPTURE(BM_StartToFirstRtp, warm_registry, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_StartToFirstRtp, cold_registry, true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Stop(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) {
        state.PauseTiming();
        CameraService camera = bench.camera();
        start_until_rtp(state, camera, bench);
        state.ResumeTiming();
        if (auto stopped = camera.stop(brix::camera::kStopCamera); !stopped)
            state.SkipWithError(stopped.error().c_str());
    }
}
BENCHMARK(BM_Stop)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
