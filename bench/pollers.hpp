// What the polling benchmarks share: the fixture files they write, the application over a
// scratch directory, one timed GET through it per iteration from every benchmark thread, the
// figures gathered for thread 0 and their percentiles, and the log the fake programs keep of
// their runs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "auth/initial_admin_password.hpp"
#include "bench_services.hpp"
#include "db/database.hpp"
#include "http/request.hpp"
#include "support/later_answer.hpp"

namespace brix::bench {

inline void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

inline double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

// Every thread's latencies, in milliseconds.
struct PollFigures {
    std::mutex mutex;
    std::vector<double> latencies_ms;
};

// The application the pollers ask, with its services over a scratch directory.
struct PollFixture {
    std::filesystem::path dir;
    std::unique_ptr<Services> services;  // outlives the application built over it
    std::shared_ptr<http::Application> app;
    PollFigures figures;
};

// Builds the fixture's services and application as the server does, over a database in its
// directory, with the device tree at dir/sysroot (an aarch64 board) and loopback trusted.
inline void serve_from_dir(PollFixture& fixture) {
    const auto& dir = fixture.dir;
    ::setenv("ZUB_SYSROOT", (dir / "sysroot").c_str(), 1);
    ::setenv("ZUB_ARCH", "aarch64", 1);
    auto config = std::make_shared<AppConfig>();
    config->data_dir = dir;
    config->hls_dir = dir / "hls";
    config->jwt_secret = "bench-session-secret-0123456789abcdef";
    auto database = Database::open(dir / "zub.db", {.admin_password_hash = auth::initial_admin_password(dir)}).value();
    fixture.services =
        std::make_unique<Services>(services_over(config, database, app_log::AppLogger::start(database).value()));
    fixture.app = build_app(*fixture.services, middleware::TrustedNetworks::parse("127.0.0.0/8"));
}

struct RunLog {
    int runs = 0;
    int overlaps = 0;  // starts that found another run of the same program under way
};

// The fakes' log, lines of "{program} start|end {nanoseconds}", per program; a run without an end
// (killed at its limit) counts as running to the log's end.
inline std::map<std::string, RunLog> read_run_log(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::map<std::string, std::vector<std::pair<long long, int>>> events;  // time, +1 start / -1 end
    std::string program, word;
    long long at = 0;
    while (in >> program >> word >> at) events[program].emplace_back(at, word == "start" ? 1 : -1);
    std::map<std::string, RunLog> result;
    for (auto& [name, steps] : events) {
        std::ranges::sort(steps);
        int running = 0;
        for (const auto& [time, step] : steps) {
            running += step;
            if (step > 0) ++result[name].runs;
            if (step > 0 && running > 1) ++result[name].overlaps;
        }
    }
    return result;
}

// The benchmark loop: each iteration GETs `target` through the fixture's application as a
// loopback client. Every thread adds its latencies to the fixture's figures; thread 0 returns once
// all are there. `fixture` is the benchmark's pointer, which thread 0 may still be setting when
// the others arrive: it is read only after the loop's start barrier.
template <typename FixturePointer>
void poll(benchmark::State& state, std::string_view target, const FixturePointer& fixture) {
    std::vector<double> mine;
    for (auto _ : state) {
        http::Request request;
        request.method = "GET";
        request.target = std::string(target);
        request.path = request.target;
        request.headers.add("Host", "127.0.0.1:8080");
        request.peer = "127.0.0.1";
        const auto started = std::chrono::steady_clock::now();
        auto response = test::awaited(fixture->app->handle(request));
        benchmark::DoNotOptimize(response);
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    PollFigures& figures = fixture->figures;
    {
        std::lock_guard lock(figures.mutex);
        figures.latencies_ms.insert(figures.latencies_ms.end(), mine.begin(), mine.end());
    }
    if (state.thread_index() != 0) return;
    // The other threads have passed the loop's end barrier; their figures follow shortly.
    while (true) {
        std::lock_guard lock(figures.mutex);
        if (figures.latencies_ms.size() >= static_cast<std::size_t>(state.iterations()) * state.threads()) return;
    }
}

}  // namespace brix::bench
