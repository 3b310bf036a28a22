// GET /api/system/info under 16 clients polling at once, through the real application (layers,
// gate for a trusted peer, handler, shared collection) over a fixture device tree, with a fake
// `hostname` that logs when each run starts and ends. Reports the latency percentiles and how
// often two runs of the program overlapped (which the shared collection should make never).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "pollers.hpp"

namespace {

using namespace brix;

constexpr std::string_view kFakeHostname = R"sh(#!/bin/sh
echo "hostname start $(date +%s%N)" >> "$BRIX_BENCH_LOG"
sleep 0.05
echo "10.0.0.7"
echo "hostname end $(date +%s%N)" >> "$BRIX_BENCH_LOG"
)sh";

using Fixture = bench::PollFixture;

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
    bench::serve_from_dir(*fixture);
}

void BM_SystemInfoPollers(benchmark::State& state) {
    if (state.thread_index() == 0) set_up();
    bench::poll(state, "/api/system/info", fixture);
    if (state.thread_index() == 0) {
        state.counters["p50_ms"] = bench::percentile(fixture->figures.latencies_ms, 0.50);
        state.counters["p99_ms"] = bench::percentile(fixture->figures.latencies_ms, 0.99);
        const auto runs = bench::read_run_log(fixture->dir / "hostname.log")["hostname"];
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
