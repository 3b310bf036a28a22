// What the polling benchmarks share: the fixture files they write, one timed GET through the
// application per iteration from every benchmark thread, the figures gathered for thread 0, and
// their percentiles.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"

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
        auto response = fixture->app->handle(request);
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
