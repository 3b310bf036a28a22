// What an operator waits for at the camera of the real binary: POST /api/camera/start answered,
// then the first RTP datagram of the test pattern on the wire. Two cases of 10 runs each: a
// server just started with a home directory never used before (nothing built yet: the first
// start after boot or after an update), and starts on a server whose registry is built. The
// iteration time is the first datagram; "answered_ms" is the answer's mean.
// BRIX_BENCH_SERVER names another build of the server to measure, for a before-and-after figure.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "auth/session_token.hpp"
#include "clock/clock.hpp"
#include "config/jwt_secret.hpp"
#include "support/camera_test_pattern.hpp"
#include "support/http_client.hpp"
#include "support/rtp_receiver.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_database.hpp"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace brix;

constexpr std::string_view kSecret = "bench-session-secret-0123456789abcdef";

fs::path server_binary() {
    const char* other = std::getenv("BRIX_BENCH_SERVER");
    return other != nullptr && *other != '\0' ? fs::path(other) : fs::path(BRIX_SERVER_BINARY);
}

// One server over a data directory, a device tree and a home directory of its own.
class Server {
public:
    explicit Server(std::uint16_t wire_port) {
        auto database = test::open_migrated_database(data_ / "zub.db");
        database->lock()->exec("UPDATE users SET password_changed = 1");
        test::store_test_pattern(*database, wire_port);
        database->lock()->exec("UPDATE camera_config SET hls_enabled = 0 WHERE id = 1");
        fs::create_directories(data_ / "home");
        server_.emplace(std::vector<std::string>{"ZUB_DATA_DIR=" + data_.path().string(),
                                                 "ZUB_SYSROOT=" + (data_ / "root").string(),
                                                 "ZUB_JWT_SECRET=" + std::string(kSecret), "ZUB_OTA_ENABLED=0",
                                                 "ZUB_BACKUP_AUTO_ENABLED=0", "ZUB_ARCH=aarch64",
                                                 "HOME=" + (data_ / "home").string(),
                                                 "ZUB_CAMERA_WEBRTC_RTP_PORT=" + std::to_string(mirror_.port())},
                        data_ / "stderr.log", server_binary());
        if (!server_->wait_until_serving()) throw std::runtime_error("server did not serve: " + server_->stderr_text());
    }
    ~Server() { (void)server_->stop(SIGTERM); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int post(std::string target) const {
        const auth::Claims admin{.sub = "default-admin",
                                 .username = "admin",
                                 .role = "admin",
                                 .exp = unix_seconds(system_clock().system_now()) + auth::kSessionLifetimeSecs};
        const auto token = auth::encode_claims(admin, JwtSecret(std::string(kSecret))).value();
        return test::http_call(
                   server_->port(),
                   {.method = "POST", .target = std::move(target), .headers = {{"Authorization", "Bearer " + token}}})
            .status;
    }

private:
    test::TempDir data_;
    test::RtpReceiver mirror_;
    std::optional<test::ServerProcess> server_;
};

// Times one start; false (with the error set) when it failed.
bool timed_start(benchmark::State& state, const Server& server, test::RtpReceiver& wire, double& answered_ms) {
    wire.drain();
    const auto began = Steady::now();
    if (const auto status = server.post("/api/camera/start"); status != 200) {
        state.SkipWithError("the start was refused");
        return false;
    }
    const auto answered = Steady::now();
    if (!wire.wait_datagram()) {
        state.SkipWithError("no RTP datagram arrived");
        return false;
    }
    const auto first_rtp = Steady::now();
    answered_ms += std::chrono::duration<double, std::milli>(answered - began).count();
    state.SetIterationTime(std::chrono::duration<double>(first_rtp - began).count());
    return true;
}

void BM_FirstStartWithAFreshHome(benchmark::State& state) {
    test::RtpReceiver wire;
    double answered_ms = 0;
    for (auto _ : state) {
        const Server server(wire.port());
        if (!timed_start(state, server, wire, answered_ms)) break;
    }
    state.counters["answered_ms"] = answered_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstStartWithAFreshHome)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

void BM_StartWithTheRegistryBuilt(benchmark::State& state) {
    test::RtpReceiver wire;
    const Server server(wire.port());
    // One start and stop first, so whatever the server builds is built.
    if (server.post("/api/camera/start") != 200 || !wire.wait_datagram() || server.post("/api/camera/stop") != 200) {
        state.SkipWithError("the first start failed");
        return;
    }
    double answered_ms = 0;
    for (auto _ : state) {
        if (!timed_start(state, server, wire, answered_ms)) break;
        (void)server.post("/api/camera/stop");
    }
    state.counters["answered_ms"] = answered_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartWithTheRegistryBuilt)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

}  // namespace
