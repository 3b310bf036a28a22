// GET /api/system/alerts under 16 clients polling at once, through the real application over a
// fixture device tree, with fake `vcgencmd` and `df` that log when each run starts and ends.
// Reports the latency percentiles and how often two runs of one program overlapped (the shared
// passes should make that never). A second case makes `vcgencmd` hang: over a real server on
// loopback, 16 clients ask for the alerts once each while another polls GET /api/variant; it
// reports the slowest alerts answer (the program limit is 10 s), whether any carried a power
// alert, and the variant route's latencies meanwhile, for the default pool and a Pi-sized one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "http/server.hpp"
#include "pollers.hpp"
#include "support/http_client.hpp"

namespace {

using namespace brix;

// The raw string opens directly with the shebang because the kernel honours it only as a file's
// first two bytes. When the hang file exists, `exec` replaces the shell with `sleep`, so killing
// the started process ends the sleep itself instead of orphaning it. Such a run logs a start line
// but no end line and prints no reading.
constexpr std::string_view kFakeVcgencmd = R"sh(#!/bin/sh
echo "vcgencmd start $(date +%s%N)" >> "$BRIX_BENCH_LOG"
[ -f "$BRIX_BENCH_HANG" ] && exec sleep 60
sleep 0.05
echo "throttled=0x50005"
echo "vcgencmd end $(date +%s%N)" >> "$BRIX_BENCH_LOG"
)sh";

constexpr std::string_view kFakeDf = R"sh(#!/bin/sh
echo "df start $(date +%s%N)" >> "$BRIX_BENCH_LOG"
sleep 0.05
echo "     1B-blocks        Avail"
echo "31000000000 157286400"
echo "df end $(date +%s%N)" >> "$BRIX_BENCH_LOG"
)sh";

using Fixture = bench::PollFixture;

// Changes PATH and the two BRIX_BENCH variables for the whole process, so only one fixture can be
// in use at a time: a second would redirect the first one's program runs and log.
std::unique_ptr<Fixture> make_fixture(std::string_view tag) {
    auto fixture = std::make_unique<Fixture>();
    fixture->dir = std::filesystem::temp_directory_path() /
                   ("brix-alerts-bench-" + std::string(tag) + "-" + std::to_string(::getpid()));
    const auto& dir = fixture->dir;
    // The fakes append to runs.log, so a tree left by an earlier process with the same pid would
    // add its runs to this one's counts.
    std::filesystem::remove_all(dir);
    bench::write_file(dir / "bin/vcgencmd", kFakeVcgencmd);
    bench::write_file(dir / "bin/df", kFakeDf);
    ::chmod((dir / "bin/vcgencmd").c_str(), 0755);
    ::chmod((dir / "bin/df").c_str(), 0755);
    bench::write_file(dir / "sysroot/sys/class/thermal/thermal_zone0/temp", "83000\n");
    bench::write_file(dir / "sysroot/sys/block/mmcblk0/device/life_time", "0x08 0x09\n");
    bench::write_file(dir / "sysroot/var/lib/brix/.boot-fs-ro", "fsck: dirty bit set\n");
    // Static, so PATH is read once, before the first change. The second fixture then puts its bin
    // in front of the original value, not in front of the removed directory of the first.
    static const std::string original_path = std::getenv("PATH");
    ::setenv("PATH", (dir.string() + "/bin:" + original_path).c_str(), 1);
    ::setenv("BRIX_BENCH_LOG", (dir / "runs.log").c_str(), 1);
    ::setenv("BRIX_BENCH_HANG", (dir / "hang").c_str(), 1);
    bench::serve_from_dir(*fixture);
    return fixture;
}

void tear_down(std::unique_ptr<Fixture> fixture) {
    // Copied because the path lives in the fixture, which is destroyed before its tree is removed.
    const auto dir = fixture->dir;
    fixture.reset();
    std::filesystem::remove_all(dir);
}

// Shared by the 16 benchmark threads. Thread 0 fills it before the timed loop and empties it
// afterwards, relying on the library to start and end that loop in all threads together.
std::unique_ptr<Fixture> pollers;

void BM_AlertsPollers(benchmark::State& state) {
    if (state.thread_index() == 0) pollers = make_fixture("poll");
    bench::poll(state, "/api/system/alerts", pollers);
    if (state.thread_index() == 0) {
        // Google Benchmark sums a counter over the threads, so only thread 0 sets these; set by
        // all 16, each figure would come out 16 times too large.
        state.counters["p50_ms"] = bench::percentile(pollers->figures.latencies_ms, 0.50);
        state.counters["p99_ms"] = bench::percentile(pollers->figures.latencies_ms, 0.99);
        auto runs = bench::read_run_log(pollers->dir / "runs.log");
        state.counters["vcgencmd_runs"] = runs["vcgencmd"].runs;
        state.counters["vcgencmd_overlaps"] = runs["vcgencmd"].overlaps;
        state.counters["df_runs"] = runs["df"].runs;
        state.counters["df_overlaps"] = runs["df"].overlaps;
        tear_down(std::move(pollers));
    }
}
// The iteration count is per thread: 16 threads of 20 make 320 iterations.
BENCHMARK(BM_AlertsPollers)->Threads(16)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// state.range(0): pool threads, 0 for the server's default.
void BM_AlertsWithHungVcgencmd(benchmark::State& state) {
    auto fixture = make_fixture("hang");
    // The fake tests only that this file exists, at each run, so an empty one is enough and every
    // run started from here on hangs.
    bench::write_file(fixture->dir / "hang", "");
    http::ServerOptions options;
    if (state.range(0) > 0) {
        options.io_threads = 4;
        options.pool_threads = static_cast<std::size_t>(state.range(0));
        options.eager_pool_threads = 2;
    }
    // Read back from the options, so the case with argument 0 reports the value ServerOptions
    // starts with.
    state.counters["pool_threads"] = static_cast<double>(options.pool_threads);
    for (auto _ : state) {
        http::Server server(fixture->app, options);
        // Port 0 lets the kernel pick a free port, which is why the number is read only after
        // binding.
        if (!server.bind("127.0.0.1", 0)) {
            state.SkipWithError("bind failed");
            // Leaves the loop instead of returning, so the fixture is still torn down below.
            break;
        }
        const auto port = server.ports().at(0);
        std::thread serving([&] { (void)server.run(); });

        // Sized up front and never resized: each client writes only its own slot, so no lock is
        // needed.
        std::vector<double> alerts_ms(16);
        std::atomic<int> power_alerts{0};
        std::atomic<int> failures{0};
        std::atomic<bool> done{false};
        // Belongs to the variant thread until it is joined; the figures below read it only after
        // that.
        std::vector<double> variant_ms;
        std::thread variant([&] {
            while (!done) {
                const auto started = std::chrono::steady_clock::now();
                const auto reply = test::http_call(port, {.target = "/api/variant"});
                if (reply.status != 200) ++failures;
                variant_ms.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
                // With this pause, a 10 s wait for the alerts yields at most about 200 samples;
                // slow variant answers show up as fewer calls too.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        {
            // Leaving this block joins every client, so `done` is set only once all 16 answers are
            // in.
            std::vector<std::jthread> clients;
            for (std::size_t i = 0; i < alerts_ms.size(); ++i) {
                clients.emplace_back([&, i] {
                    const auto started = std::chrono::steady_clock::now();
                    const auto reply = test::http_call(port, {.target = "/api/system/alerts"});
                    alerts_ms[i] =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
                    if (reply.status != 200) ++failures;
                    if (reply.body.find("under_voltage") != std::string::npos) ++power_alerts;
                });
            }
        }
        done = true;
        // Joined before the server stops, so a call cut off by the shutdown cannot count as a
        // failure.
        variant.join();
        server.stop(http::StopMode::kImmediate);
        serving.join();

        state.counters["alerts_max_ms"] = *std::ranges::max_element(alerts_ms);
        state.counters["alerts_with_power"] = power_alerts.load();
        state.counters["failures"] = failures.load();
        state.counters["variant_calls"] = static_cast<double>(variant_ms.size());
        state.counters["variant_p50_ms"] = bench::percentile(variant_ms, 0.50);
        state.counters["variant_p99_ms"] = bench::percentile(variant_ms, 0.99);
        // The variant thread may first run after `done` is set and record nothing, and an empty
        // vector has no maximum to dereference.
        state.counters["variant_max_ms"] = variant_ms.empty() ? 0 : *std::ranges::max_element(variant_ms);
    }
    auto runs = bench::read_run_log(fixture->dir / "runs.log");
    state.counters["vcgencmd_runs"] = runs["vcgencmd"].runs;
    state.counters["vcgencmd_overlaps"] = runs["vcgencmd"].overlaps;
    tear_down(std::move(fixture));
}
BENCHMARK(BM_AlertsWithHungVcgencmd)->Arg(0)->Arg(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
