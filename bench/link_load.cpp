// The flight-controller link end to end on loopback: a simulated flight controller sends
// MAVLink 2 over UDP (one frame per datagram: node-mavlink's frames of tests/peers/mavlink in a
// telemetry mix) at 1,000, 5,000 and 20,000 frames/s to the telemetry service's link thread,
// while a ground station queues a COMMAND_LONG every 20 ms for the flight controller.
//
// Reported per rate: frames the link parsed, the link thread's CPU per second, per 1,000 frames
// and per turn (one datagram is one turn), and the latency from queueing a frame to its arrival at the
// flight controller (p50, p99, max). "idle" is a flight controller that sends one HEARTBEAT a
// second. Also: the delay from the first HEARTBEAT to the version request, and how long stop
// takes. Run: build/bench/bench/brix_link_load [seconds per rate, default 3]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock/clock.hpp"
#include "golden_frames.hpp"
#include "services/telemetry/mavlink/encode_frame.hpp"
#include "services/telemetry/mavlink/frame_parser.hpp"
#include "services/telemetry/mavlink/messages.hpp"
#include "services/telemetry/telemetry_service.hpp"

namespace {

namespace mav = brix::telemetry::mavlink;
using brix::bench::Bytes;
using brix::bench::golden_frames_by_name;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint16_t kProbeCommand = 31000;  // a user command: nothing acts on it
// About 50 probes a second, so a 3 s run yields some 150 latency samples.
constexpr auto kProbeInterval = std::chrono::milliseconds(20);

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binding to port 0 makes the kernel choose an unused port, and getsockname reads the choice back.
// The socket is closed before returning so that the telemetry service can bind the same number.
std::uint16_t free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto address = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Nanoseconds the named thread of this process has run on a CPU.
std::uint64_t thread_cpu_ns(const std::string& name) {
    // Linux lists each thread as a directory here. Its comm file holds at most 15 characters, so a
    // longer name would never match. The first field of schedstat is the time spent on the CPU.
    // The result is 0 when no thread has the name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line != name) continue;
        std::ifstream schedstat(task.path() / "schedstat");
        std::uint64_t ns = 0;
        schedstat >> ns;
        return ns;
    }
    return 0;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// The flight controller's socket: sends to the link, receives what the link writes to it.
class FlightController {
public:
    explicit FlightController(std::uint16_t link_port)
        : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), link_(loopback(link_port)) {
        auto address = loopback(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Asks for 4 MiB so that bursts from the link wait in the socket instead of being dropped;
        // the kernel may grant less.
        const int buffer = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    ~FlightController() { ::close(fd_); }

    void send(const Bytes& frame) const {
        ::sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&link_), sizeof link_);
    }
    // Frames received within the wait, each with its arrival time.
    template <class OnFrame>
    void receive(std::chrono::milliseconds wait, OnFrame&& on_frame) {
        pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
        // Covers both a timeout and an error. A call reads at most one datagram, so callers loop
        // until their own deadline.
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
        Bytes datagram(2048);
        const auto got = ::recv(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (got <= 0) return;
        // Taken before parsing, so parse time does not count as latency. Frames from the same
        // datagram share this time.
        const auto at = SteadyClock::now();
        parser_.push(std::span(datagram.data(), static_cast<std::size_t>(got)));
        while (auto frame = parser_.next_frame()) on_frame(*frame, at);
    }

private:
    int fd_;
    sockaddr_in link_;
    mav::FrameParser parser_;
};

struct RunResult {
    std::uint64_t frames = 0;
    double cpu_ms_per_s = 0;
    double cpu_ms_per_1000 = 0;
    double turn_us = 0;
    std::vector<double> latencies_ms;
};

// Runs one rate: one thread sends telemetry, another queues probes, and the calling thread
// receives them and matches them to their queueing times. The service lives on across rates, so
// frames and CPU time are differences between readings taken before and after.
RunResult run_rate(brix::telemetry::TelemetryService& service, FlightController& fc, const std::vector<Bytes>& mix,
                   const Bytes& heartbeat, int rate, std::chrono::seconds duration) {
    std::atomic<bool> sending{true};
    std::mutex probes_mutex;
    // Written by the ground station thread and read by the receiving one, so each access holds
    // probes_mutex.
    std::map<std::uint32_t, SteadyClock::time_point> probes;  // sequence → queued at
    RunResult result;

    const auto frames_before = service.cells().frames_parsed_ok.load();
    const auto cpu_before = thread_cpu_ns("telem-link");
    std::uint64_t sent = 0;
    std::thread sender([&] {
        auto next = SteadyClock::now();
        const auto period = std::chrono::milliseconds(1);
        const double per_ms = rate / 1000.0;
        // Carries the fraction of a frame from one millisecond to the next. A rate of 1,500 would
        // owe 1.5 per tick and send 1, 2, 1, 2; at 20,000 each tick sends 20, and at rate 0 it
        // never reaches 1.
        double owed = 0;
        auto last_heartbeat = SteadyClock::now();
        while (sending) {
            owed += per_ms;
            for (; owed >= 1; owed -= 1) fc.send(mix[sent++ % mix.size()]);
            // Heartbeats come on top of the rate and are the only traffic of the idle run. The
            // first is due one second after the sender starts.
            if (SteadyClock::now() - last_heartbeat >= std::chrono::seconds(1)) {
                fc.send(heartbeat);
                last_heartbeat = SteadyClock::now();
            }
            // Advancing a fixed deadline keeps the average rate even when a tick runs late, since
            // the following ticks then start at once.
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
    std::thread ground_station([&] {
        for (std::uint32_t sequence = 0; sending; ++sequence) {
            mav::CommandLong probe;
            probe.command = kProbeCommand;
            // The sequence travels as a float, which is exact up to 16,777,216, far beyond what a
            // run of seconds reaches.
            probe.params[0] = static_cast<float>(sequence);
            probe.target_system = 1;
            auto frame = mav::encode_frame(mav::CommandLong::kId, probe.payload());
            {
                // The time is stored before the frame is queued; otherwise a fast probe could
                // arrive before its entry exists and be ignored. The lock is released before the
                // send, so the receiver does not wait on the service.
                std::lock_guard lock(probes_mutex);
                probes[sequence] = SteadyClock::now();
            }
            (void)service.send_raw_frame(*frame);
            std::this_thread::sleep_for(kProbeInterval);
        }
    });
    const auto until = SteadyClock::now() + duration;
    while (SteadyClock::now() < until) {
        // The 50 ms wait limits how far a quiet link can carry the loop past its end.
        fc.receive(std::chrono::milliseconds(50), [&](const mav::MavlinkFrame& frame, SteadyClock::time_point at) {
            if (frame.msg_id != mav::CommandLong::kId) return;
            std::uint16_t command = 0;
            float param1 = 0;
            // On the wire the seven 4-byte parameters come first, filling bytes 0 to 27, so the
            // 2-byte command starts at 28.
            std::memcpy(&command, frame.payload.data() + 28, sizeof command);
            std::memcpy(&param1, frame.payload.data(), sizeof param1);
            // The link also sends commands of its own, such as the version request, and these must
            // not count as probes.
            if (command != kProbeCommand) return;
            std::lock_guard lock(probes_mutex);
            const auto found = probes.find(static_cast<std::uint32_t>(param1));
            // A probe left in the socket from the previous rate normally carries a sequence this
            // run has not reached, so it is dropped here.
            if (found == probes.end()) return;
            result.latencies_ms.push_back(std::chrono::duration<double, std::milli>(at - found->second).count());
            // Erasing the entry means a repeated frame cannot add a second sample.
            probes.erase(found);
        });
    }
    sending = false;
    // Both threads use this function's locals by reference, so they must end before it returns.
    // Joining them first also means nothing more is sent while the link drains.
    sender.join();
    ground_station.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the link drains what was sent

    result.frames = service.cells().frames_parsed_ok.load() - frames_before;
    const double cpu_ms = static_cast<double>(thread_cpu_ns("telem-link") - cpu_before) / 1e6;
    result.cpu_ms_per_s = cpu_ms / static_cast<double>(duration.count());
    // Keeps a run in which nothing was parsed from dividing by zero; both figures then stay 0.
    if (result.frames > 0) {
        // Milliseconds per 1,000 frames and microseconds per frame are the same number: 60 ms over
        // 3,000 frames is 20 of either.
        result.cpu_ms_per_1000 = cpu_ms * 1000.0 / static_cast<double>(result.frames);
        result.turn_us = cpu_ms * 1000.0 / static_cast<double>(result.frames);  // one frame per datagram
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Whole seconds for each of the four rates. Text that is not a number makes stoi throw.
    const std::chrono::seconds duration(argc > 1 ? std::stoi(argv[1]) : 3);
    const auto golden = golden_frames_by_name();
    const Bytes heartbeat = golden.at("HEARTBEAT");
    std::vector<Bytes> mix;
    // Half of the ten entries are ATTITUDE, and the sender cycles through them in this order.
    for (const auto* name : {"ATTITUDE", "GLOBAL_POSITION_INT", "ATTITUDE", "GPS_RAW_INT", "ATTITUDE", "VFR_HUD",
                             "ATTITUDE", "SYS_STATUS", "ATTITUDE", "RAW_IMU"}) {
        mix.push_back(golden.at(name));
    }

    brix::telemetry::TelemetryService service(brix::system_clock());
    const auto port = free_udp_port();
    brix::telemetry::TelemetryConfig config;
    config.connection_type = "udp";
    config.udp_bind_port = port;
    // The loop below waits for the transport to open, because a datagram sent to a port not yet
    // bound is lost and the first heartbeat is sent only once.
    if (!service.start(config, {})) return 1;
    while (!service.transport_status().open) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    FlightController fc(port);
    const auto first_heartbeat = SteadyClock::now();
    fc.send(heartbeat);
    // Negative means no request has been seen. It is printed as -1.000 if none arrives within
    // about two seconds.
    double request_ms = -1;
    while (request_ms < 0 && SteadyClock::now() - first_heartbeat < std::chrono::seconds(2)) {
        fc.receive(std::chrono::milliseconds(100), [&](const mav::MavlinkFrame& frame, SteadyClock::time_point at) {
            // The first COMMAND_LONG of any kind is taken as the request, which works because no
            // probe has been queued yet.
            if (frame.msg_id == mav::CommandLong::kId && request_ms < 0) {
                request_ms = std::chrono::duration<double, std::milli>(at - first_heartbeat).count();
            }
        });
    }
    std::printf("heartbeat to version request: %.3f ms\n\n", request_ms);
    std::printf("%-8s %10s %14s %18s %10s %12s %12s %12s %8s\n", "rate/s", "frames", "link CPU ms/s",
                "link CPU ms/1000", "turn us", "queued p50", "queued p99", "queued max", "probes");
    for (const int rate : {0, 1000, 5000, 20000}) {
        const auto r = run_rate(service, fc, mix, heartbeat, rate, duration);
        std::printf("%-8s %10llu %14.2f %18.2f %10.2f %9.3f ms %9.3f ms %9.3f ms %8zu\n",
                    rate == 0 ? "idle" : std::to_string(rate).c_str(), static_cast<unsigned long long>(r.frames),
                    r.cpu_ms_per_s, r.cpu_ms_per_1000, r.turn_us, percentile(r.latencies_ms, 0.5),
                    percentile(r.latencies_ms, 0.99), percentile(r.latencies_ms, 1.0), r.latencies_ms.size());
    }
    const auto stopping = SteadyClock::now();
    (void)service.stop();
    std::printf("\nstop: %.3f ms\n", std::chrono::duration<double, std::milli>(SteadyClock::now() - stopping).count());
    return 0;
}
