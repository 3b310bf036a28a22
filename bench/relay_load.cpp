// The MAVLink WebSocket relay under a flight controller's load, end to end on loopback: a
// simulated flight controller sends 5,000 frames/s over UDP (one frame per datagram) to the
// telemetry service's link thread, and 8 WebSocket clients of the real application read the
// relayed frames. Run twice: the 8 readers alone, then beside a ninth client that never reads.
//
// Reported per run: frames sent, frames each reader lost (min/max), the latency from the flight
// controller's send to a reader's receive (p50, p99, max: an upper bound on what the relay adds,
// since it includes the UDP hop and the link thread), the relay's `drops` counter, and the
// server's CPU (the process's CPU less the benchmark's own client and sender threads), per
// second of the run. Run: build/bench/bench/brix_relay_load [seconds per run, default 30: long
// enough for the stalled client to fill what the kernel buffers on the server's side, up to
// 4 MiB, and fall behind the broadcast]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "app.hpp"
#include "app_log/app_logger.hpp"
#include "auth/initial_admin_password.hpp"
#include "auth/session_token.hpp"
#include "bench_services.hpp"
#include "db/database.hpp"
#include "http/server.hpp"
#include "services/telemetry/mavlink/encode_frame.hpp"
#include "services/telemetry/mavlink/messages.hpp"
#include "services/telemetry/telemetry_service.hpp"

namespace {

using namespace brix;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace mav = telemetry::mavlink;
using SteadyClock = std::chrono::steady_clock;

constexpr int kReaders = 8;
constexpr int kFramesPerSecond = 5000;
constexpr std::uint16_t kBenchCommand = 31000;  // a user command: nothing acts on it

double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// A COMMAND_LONG carrying its send time (param1-2) and sequence number (param3).
std::vector<std::uint8_t> timed_frame(std::uint32_t sequence) {
    mav::CommandLong command{};
    command.command = kBenchCommand;
    auto payload = command.payload();
    const auto sent = now_ns();
    std::memcpy(payload.data(), &sent, sizeof sent);
    std::memcpy(payload.data() + 8, &sequence, sizeof sequence);
    return *mav::encode_frame(mav::CommandLong::kId, payload);
}

struct Reader {
    std::atomic<std::uint64_t> received{0};
    std::atomic<int> socket{-1};  // shut down by the run to end the blocking read
    std::vector<double> latencies_ms;
};

// A receive buffer given (bytes) is set before connecting, so the kernel holds no more than that.
websocket::stream<asio::ip::tcp::socket> connect(asio::io_context& io, std::uint16_t port, const std::string& bearer,
                                                 int receive_buffer = 0) {
    websocket::stream<asio::ip::tcp::socket> ws(io);
    ws.next_layer().open(asio::ip::tcp::v4());
    if (receive_buffer > 0) ws.next_layer().set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws.set_option(websocket::stream_base::decorator(
        [bearer](websocket::request_type& request) { request.set("Authorization", bearer); }));
    ws.handshake("127.0.0.1", "/api/telemetry/mavlink.ws");
    return ws;
}

// Reads until the connection ends, timing every frame.
void read_frames(std::uint16_t port, const std::string& bearer, Reader& reader, std::atomic<int>& connected) {
    asio::io_context io;
    auto ws = connect(io, port, bearer);
    reader.socket = ws.next_layer().native_handle();
    ++connected;
    beast::flat_buffer buffer;
    beast::error_code ec;
    reader.latencies_ms.reserve(100000);
    for (;;) {
        ws.read(buffer, ec);
        if (ec) break;
        const auto bytes = static_cast<const std::uint8_t*>(buffer.data().data());
        // Version 2 header: 10 bytes before the payload.
        if (buffer.size() >= 10 + 12) {
            std::int64_t sent = 0;
            std::memcpy(&sent, bytes + 10, sizeof sent);
            reader.latencies_ms.push_back(static_cast<double>(now_ns() - sent) / 1e6);
            ++reader.received;
        }
        buffer.consume(buffer.size());
    }
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

std::uint16_t free_udp_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

double cpu_of(std::thread& thread) {
    clockid_t id{};
    if (::pthread_getcpuclockid(thread.native_handle(), &id) != 0) return 0;
    timespec t{};
    ::clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The CPU of everything in the process but the benchmark's own threads.
double server_cpu(std::vector<std::thread>& clients) {
    double cpu = process_cpu_seconds() - thread_cpu_seconds();
    for (auto& thread : clients) cpu -= cpu_of(thread);
    return cpu;
}

void run(const std::filesystem::path& data_dir, bool with_stalled_client, int seconds) {
    auto config = std::make_shared<AppConfig>();
    config->data_dir = data_dir;
    config->hls_dir = data_dir / "hls";
    auto database =
        Database::open(data_dir / "zub.db", {.admin_password_hash = auth::initial_admin_password(data_dir)});
    auto app_log = app_log::AppLogger::start(*database);
    config->jwt_secret = "bench-session-secret-0123456789abcdef";
    const auto secret = std::make_shared<const JwtSecret>(config->jwt_secret);
    const auto admin = bench::admin_claims();
    const auto bearer = "Bearer " + auth::encode_claims(admin, *secret).value();
    const auto services = bench::services_over(config, *database, *app_log);
    http::Server server(build_app(services));
    (void)server.bind("127.0.0.1", 0);
    const auto http_port = server.ports().at(0);
    std::thread serving([&] { (void)server.run(); });

    auto& telemetry = *services.telemetry;
    const auto link_port = free_udp_port();
    telemetry::TelemetryConfig link;
    link.connection_type = "udp";
    link.udp_bind_port = link_port;
    if (auto started = telemetry.start(link, {}); !started) {
        std::fprintf(stderr, "start: %s\n", started.error().c_str());
        std::exit(1);
    }

    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<std::thread> clients;
    std::atomic<int> connected{0};
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(std::make_unique<Reader>());
        clients.emplace_back(read_frames, http_port, bearer, std::ref(*readers.back()), std::ref(connected));
    }
    // The stalled client completes the handshake and then never reads a byte; its small buffer
    // fills within a second, so the server's side of it falls behind the broadcast.
    asio::io_context stalled_io;
    std::optional<websocket::stream<asio::ip::tcp::socket>> stalled;
    if (with_stalled_client) stalled.emplace(connect(stalled_io, http_port, bearer, 4096));
    while (connected.load() < kReaders) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The flight controller, paced to the rate, on this thread.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(link_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto total = static_cast<std::uint32_t>(kFramesPerSecond * seconds);
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / kFramesPerSecond);
    const double cpu_start = server_cpu(clients);
    const auto started_at = SteadyClock::now();
    auto next = started_at;
    for (std::uint32_t sequence = 0; sequence < total; ++sequence) {
        std::this_thread::sleep_until(next);
        const auto frame = timed_frame(sequence);
        ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        next += interval;
    }
    ::close(fd);
    // What is still on its way arrives within moments.
    const auto until = SteadyClock::now() + std::chrono::seconds(2);
    while (SteadyClock::now() < until &&
           std::ranges::any_of(readers, [&](const auto& r) { return r->received.load() < total; }))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double wall_s = std::chrono::duration<double>(SteadyClock::now() - started_at).count();
    const double cpu_used = server_cpu(clients) - cpu_start;
    const auto parsed = telemetry.cells().frames_parsed_ok.load();
    const auto drops = telemetry.cells().ws_relay.drops.load();

    // An immediate stop closes no connection (the server's destruction does): end the reads first.
    for (const auto& r : readers) ::shutdown(r->socket.load(), SHUT_RDWR);
    for (auto& thread : clients) thread.join();
    server.stop(http::StopMode::kImmediate);
    serving.join();
    (void)telemetry.stop();

    std::vector<double> latencies;
    std::uint64_t least = total, most = 0;
    for (const auto& r : readers) {
        latencies.insert(latencies.end(), r->latencies_ms.begin(), r->latencies_ms.end());
        least = std::min<std::uint64_t>(least, r->received.load());
        most = std::max<std::uint64_t>(most, r->received.load());
    }
    std::printf("%s\n", with_stalled_client ? "8 readers + 1 client that never reads" : "8 readers");
    std::printf("  frames sent %u, parsed by the link %llu\n", total, static_cast<unsigned long long>(parsed));
    std::printf("  lost per reader: min %llu, max %llu\n", static_cast<unsigned long long>(total - most),
                static_cast<unsigned long long>(total - least));
    std::printf("  latency flight controller -> reader: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
    std::printf("  relay drops %llu\n", static_cast<unsigned long long>(drops));
    std::printf("  server CPU %.1f ms per second (%.1f%% of one core)\n", 1000 * cpu_used / wall_s,
                100 * cpu_used / wall_s);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    std::signal(SIGPIPE, SIG_IGN);
    for (const bool stalled : {false, true}) {
        const auto dir = std::filesystem::temp_directory_path() / ("brix-relay-load-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        run(dir, stalled, seconds);
        std::filesystem::remove_all(dir);
    }
    return 0;
}
