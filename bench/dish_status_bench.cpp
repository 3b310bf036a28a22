// The dish status answer against the local fake dish: the latency of answers served from the
// cache and of refresh polls (connect, get_status, six detail requests, the document), and how
// often a steady stream of requests reaches the dish. Latencies are reported as p50 and p99 in
// microseconds over the measured calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "clock/clock.hpp"
#include "services/dish/status_answer.hpp"
#include "support/fake_dish.hpp"

namespace {

using namespace brix;
using test::FakeDish;
namespace dish_api = test::dish_api;

// Scripts the status reply and the six detail replies, so a poll finds an answer for each kind it
// asks for. Call it before the first status_answer. The large replies decide how much decoding a
// refresh poll has to do.
void script_every_kind(FakeDish& dish) {
    dish_api::Response status;
    *status.mutable_dish_get_status() = test::every_field_status_reply();
    dish.script(dish_api::Request::kGetStatus, {.reply = status});
    dish_api::Response location;
    location.mutable_get_location()->mutable_lla()->set_lat(47.5);
    dish.script(dish_api::Request::kGetLocation, {.reply = location});
    dish_api::Response context;
    context.mutable_dish_get_context()->set_cell_id(1);
    dish.script(dish_api::Request::kDishGetContext, {.reply = context});
    dish_api::Response history;
    auto& h = *history.mutable_dish_get_history();
    // Five series of 900 samples are 4,500 floats, at least 18,000 bytes on the wire.
    for (int i = 0; i < 900; ++i) {
        h.add_downlink_throughput_bps(1e7f);
        h.add_uplink_throughput_bps(1e6f);
        h.add_pop_ping_latency_ms(35.0f);
        h.add_pop_ping_drop_rate(0.0f);
        h.add_power_in(40.0f);
    }
    for (int i = 0; i < 50; ++i) h.add_outages()->set_cause(6);
    dish.script(dish_api::Request::kGetHistory, {.reply = history});
    dish_api::Response map;
    // A square map of 123 by 123 is 15,129 floats, about 60 kB, the largest reply scripted here.
    for (int i = 0; i < 123 * 123; ++i) map.mutable_dish_get_obstruction_map()->add_snr(1.0f);
    dish.script(dish_api::Request::kDishGetObstructionMap, {.reply = map});
    dish_api::Response config;
    // Calling the mutable accessor is enough to make the inner config present, though no field in
    // it is set.
    config.mutable_dish_get_config()->mutable_dish_config();
    dish.script(dish_api::Request::kDishGetConfig, {.reply = config});
    dish_api::Response diagnostics;
    diagnostics.mutable_dish_get_diagnostics()->set_hardware_self_test(1);
    dish.script(dish_api::Request::kGetDiagnostics, {.reply = diagnostics});
}

void report_percentiles(benchmark::State& state, std::vector<double> micros) {
    // With no samples, size() - 1 below would wrap round to a huge index.
    if (micros.empty()) return;
    std::ranges::sort(micros);
    // Takes the sample at the rounded-down rank, without interpolation. For 200 samples p99 is
    // 0.99 * 199 = 197.01, so index 197, with two slower samples above it.
    const auto at = [&](double q) {
        return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

void measure(benchmark::State& state, bool refresh) {
    FakeDish dish;
    script_every_kind(dish);
    starlink::DishStatusCache cache;
    const std::vector<std::string> endpoints{dish.endpoint()};
    // Fills the cache before timing starts, so the cached run does not count the first poll among
    // its samples.
    benchmark::DoNotOptimize(starlink::status_answer(cache, system_clock(), endpoints, false));
    std::vector<double> micros;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto answer = starlink::status_answer(cache, system_clock(), endpoints, refresh);
        // The clock is read before push_back runs, so growing the vector is left out of the
        // percentiles, though the library's own mean includes it.
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
        benchmark::DoNotOptimize(answer);
    }
    report_percentiles(state, std::move(micros));
}

void BM_CachedAnswer(benchmark::State& state) {
    measure(state, false);
}
BENCHMARK(BM_CachedAnswer)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RefreshPoll(benchmark::State& state) {
    measure(state, true);
}
// The fixed count bounds the number of real polls and gives the percentiles 200 samples.
BENCHMARK(BM_RefreshPoll)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// 10 requests a second for 60 s: the cache lets at most one poll through every 8 s.
void BM_PollsAtTenRequestsPerSecond(benchmark::State& state) {
    FakeDish dish;
    script_every_kind(dish);
    starlink::DishStatusCache cache;
    const std::vector<std::string> endpoints{dish.endpoint()};
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < 600; ++i) {
            benchmark::DoNotOptimize(starlink::status_answer(cache, system_clock(), endpoints, false));
            // Each deadline is counted from the start, so answer times do not add up: request 600
            // ends at 60 s. After a slow poll, deadlines already past return at once and the loop
            // catches up.
            std::this_thread::sleep_until(started + std::chrono::milliseconds(100 * (i + 1)));
        }
    }
    // The cache starts empty here, so the first request's poll is counted too. Polls 8 s apart, at
    // 0, 8 and so on to 56 s, would give 8.
    state.counters["get_status_calls"] = dish.calls(dish_api::Request::kGetStatus);
}
BENCHMARK(BM_PollsAtTenRequestsPerSecond)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
