// GET /api/system/info under 16 clients polling at once, through the real application (layers,
// gate for a trusted peer, handler, shared collection) over a fixture device tree, with a fake
// `hostname` that logs when each run starts and ends. Reports the latency percentiles and how
// often two runs of the program overlapped (which the shared collection should make never).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app.hpp"
#include "bench_services.hpp"
#include "db/database.hpp"
#include "pollers.hpp"

namespace {

using namespace brix;

constexpr std::string_view kFakeHostname = R"sh(#!/bin/sh
echo "start $(date +%s%N)" >> "$BRIX_BENCH_LOG"
sleep 0.05
echo "10.0.0.7"
echo "end $(date +%s%N)" >> "$BRIX_BENCH_LOG"
)sh";

struct RunLog {
    int runs = 0;
    int overlaps = 0;  // starts that found another run under way
};

RunLog read_run_log(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::vector<std::pair<long long, int>> events;  // time, +1 start / -1 end
    std::string word;
    long long at = 0;
    while (in >> word >> at) events.emplace_back(at, word == "start" ? 1 : -1);
    std::ranges::sort(events);
    RunLog result;
    int running = 0;
    for (const auto& [time, step] : events) {
        running += step;
        if (step > 0) ++result.runs;
        if (running > 1) ++result.overlaps;
    }
    return result;
}

struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<Services> services;  // outlives the application built over it
    std::shared_ptr<http::Application> app;
    bench::PollFigures figures;
};

Fixture* fixture = nullptr;

void set_up() {
    fixture = new Fixture;
    fixture->dir = std::filesystem::temp_directory_path() / ("brix-info-bench-" + std::to_string(::getpid()));
    const auto& dir = fixture->dir;
    bench::write_file(dir / "bin/hostname", kFakeHostname);
    ::chmod((dir / "bin/hostname").c_str(), 0755);
    bench::write_file(dir / "sysroot/sys/class/thermal/thermal_zone0/temp", "45000\n");
    bench::write_file(dir / "sysroot/sys/firmware/devicetree/base/model", "Raspberry Pi 5 Model B Rev 1.0");
    ::setenv("PATH", (dir.string() + "/bin:" + std::getenv("PATH")).c_str(), 1);
    ::setenv("BRIX_BENCH_LOG", (dir / "hostname.log").c_str(), 1);
    ::setenv("ZUB_SYSROOT", (dir / "sysroot").c_str(), 1);
    ::setenv("ZUB_ARCH", "aarch64", 1);
    auto config = std::make_shared<AppConfig>();
    config->data_dir = dir;
    config->hls_dir = dir / "hls";
    auto database = Database::open(dir / "zub.db", {.data_dir = dir}).value();
    fixture->services = std::make_unique<Services>(
        bench::services_over(config, database, app_log::AppLogger::start(database).value(),
                             std::make_shared<const JwtSecret>("bench-session-secret-0123456789abcdef")));
    fixture->app = build_app(*fixture->services, middleware::TrustedNetworks::parse("127.0.0.0/8"));
}

void BM_SystemInfoPollers(benchmark::State& state) {
    if (state.thread_index() == 0) set_up();
    bench::poll(state, "/api/system/info", fixture);
    if (state.thread_index() == 0) {
        state.counters["p50_ms"] = bench::percentile(fixture->figures.latencies_ms, 0.50);
        state.counters["p99_ms"] = bench::percentile(fixture->figures.latencies_ms, 0.99);
        const auto runs = read_run_log(fixture->dir / "hostname.log");
        state.counters["hostname_runs"] = runs.runs;
        state.counters["hostname_overlaps"] = runs.overlaps;
        fixture->app.reset();
        fixture->services.reset();
        std::filesystem::remove_all(fixture->dir);
        delete fixture;
        fixture = nullptr;
    }
}
BENCHMARK(BM_SystemInfoPollers)->Threads(16)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
