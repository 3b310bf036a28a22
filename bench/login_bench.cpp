// Cost of sign-in, and what it does to everyone else. A login holds the one shared database
// connection for its bcrypt check (about a quarter second at cost 12), so logins go one at a
// time and every other user of the connection waits behind the one in progress. The second
// benchmark measures the database step the request gate makes for each gated request (the
// user's token version) while other threads log in without pause.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "api/auth_session.hpp"
#include "auth/password_hash.hpp"
#include "db/database.hpp"
#include "logger/app_logger.hpp"

namespace {

using namespace brix;

constexpr std::string_view kPassword = "bench-Pass1";

// The application state over a fresh data directory, made once for all benchmarks; the
// directory goes when the program ends.
struct BenchApp {
    BenchApp() {
        std::string dir_template =
            (std::filesystem::temp_directory_path() / "brix-login-bench-XXXXXX").string();
        dir = mkdtemp(dir_template.data());
        auto database = Database::open(dir / "zub.db", {.data_dir = dir}).value();
        {
            auto db = database->lock();
            SQLite::Statement set(*db, "UPDATE users SET password_hash = ?1, password_changed = 1");
            set.bind(1, auth::hash_password(kPassword).value());
            set.exec();
        }
        auto config = std::make_shared<AppConfig>();
        config->data_dir = dir;
        state = AppState{
            .database = database,
            .app_log = log::AppLogger::start(database).value(),
            .jwt_secret =
                std::make_shared<const JwtSecret>(std::string("bench-secret-bench-secret-bench-secret")),
            .config = config,
        };
    }
    ~BenchApp() {
        state = {};
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    AppState state;
};

const AppState& bench_state() {
    static BenchApp app;
    return app.state;
}

http::Response run_login(const AppState& state) {
    http::Request request;
    request.method = "POST";
    request.peer = "127.0.0.1";
    request.headers.set("Content-Type", "application/json");
    request.body = "{\"username\":\"admin\",\"password\":\"" + std::string(kPassword) + "\"}";
    return api::login(request, state);
}

// Logins per second; with several threads the figure stays that of one, as the design forces.
void BM_Login(benchmark::State& bench) {
    const auto& state = bench_state();
    for (auto _ : bench) {
        auto response = run_login(state);
        if (response.status() != 200)
            bench.SkipWithError("login refused");
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);

// The gate's per-request lookup while logins run back to back on other threads. The mean is
// the typical wait; max_ms the worst, which approaches one whole bcrypt check.
void BM_GatedLookupDuringLogins(benchmark::State& bench) {
    const auto& state = bench_state();
    const auto login_threads = static_cast<int>(bench.range(0));
    std::atomic<bool> stop = false;
    std::atomic<int> logins_done = 0;
    std::vector<std::thread> logins;
    for (int i = 0; i < login_threads; ++i) {
        logins.emplace_back([&] {
            while (!stop) {
                run_login(state);
                ++logins_done;
            }
        });
    }
    // Measure only once the logins are in full swing.
    while (login_threads > 0 && logins_done < login_threads)
        std::this_thread::yield();
    double max_ms = 0;
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        auto db = state.database->lock();
        SQLite::Statement query(*db, "SELECT token_version FROM users WHERE id = ?1");
        query.bind(1, "default-admin");
        benchmark::DoNotOptimize(query.executeStep());
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        max_ms = std::max(max_ms, took.count());
    }
    bench.counters["max_ms"] = max_ms;
    stop = true;
    for (auto& thread : logins)
        thread.join();
}
BENCHMARK(BM_GatedLookupDuringLogins)
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);

}  // namespace
