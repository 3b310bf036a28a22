// Cost of sign-in, and what it does to everyone else. A login's bcrypt check (about a quarter
// second at cost 12) runs on one of the password checks' two threads, holding no lock, so at
// most two logins check a password at once; a third finds them busy. The second benchmark
// measures the database step the request gate makes for each gated request (the user's token
// version) while other threads log in without pause.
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

#include "api/auth/session.hpp"
#include "app_log/app_logger.hpp"
#include "auth/account_failure_budget.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/initial_admin_password.hpp"
#include "auth/password_checks.hpp"
#include "auth/password_hash.hpp"
#include "auth/session_sockets.hpp"
#include "config/jwt_secret.hpp"
#include "db/database.hpp"
#include "support/later_answer.hpp"

namespace {

using namespace brix;

constexpr std::string_view kPassword = "bench-Pass1";

// The auth routes' services over a fresh data directory, made once for all benchmarks; the
// directory goes when the program ends.
struct BenchApp {
    BenchApp() {
        std::string dir_template = (std::filesystem::temp_directory_path() / "brix-login-bench-XXXXXX").string();
        dir = mkdtemp(dir_template.data());
        database = Database::open(dir / "zub.db", {.admin_password_hash = auth::initial_admin_password(dir)}).value();
        {
            auto db = database->lock();
            SQLite::Statement set(*db, "UPDATE users SET password_hash = ?1, password_changed = 1");
            set.bind(1, auth::hash_password(kPassword).value());
            set.exec();
        }
        app_log = app_log::AppLogger::start(database).value();
        account_failures = std::make_shared<auth::AccountFailureBudget>(system_clock(), *app_log);
    }
    ~BenchApp() {
        account_failures.reset();
        app_log.reset();
        database.reset();
        std::filesystem::remove_all(dir);
    }
    api::AuthRoutes routes() const {
        return {.database = *database,
                .app_log = *app_log,
                .jwt_secret = jwt_secret,
                .password_failures = password_failures,
                .account_failures = *account_failures,
                .password_checks = password_checks,
                .trusted_networks = {},
                .clock = system_clock(),
                .sessions = {*database, session_sockets}};
    }

    std::filesystem::path dir;
    std::shared_ptr<Database> database;
    std::shared_ptr<app_log::AppLogger> app_log;
    const JwtSecret jwt_secret{std::string("bench-secret-bench-secret-bench-secret")};
    mutable auth::FailureLimiter password_failures{system_clock()};
    std::shared_ptr<auth::AccountFailureBudget> account_failures;
    mutable auth::PasswordChecks password_checks;
    mutable auth::SessionSockets session_sockets;
};

const api::AuthRoutes& bench_state() {
    static BenchApp app;
    static const api::AuthRoutes routes = app.routes();
    return routes;
}

http::Response run_login(const api::AuthRoutes& state) {
    http::Request request;
    request.method = "POST";
    request.peer = "127.0.0.1";
    request.headers.set("Content-Type", "application/json");
    request.body = "{\"username\":\"admin\",\"password\":\"" + std::string(kPassword) + "\"}";
    return test::awaited(api::login(request, state));
}

// Logins per second, one at a time and two (as many as are checked at once).
void BM_Login(benchmark::State& bench) {
    const auto& state = bench_state();
    for (auto _ : bench) {
        auto response = run_login(state);
        if (response.status() != 200) bench.SkipWithError("login refused");
    }
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(2);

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
    while (login_threads > 0 && logins_done < login_threads) std::this_thread::yield();
    double max_ms = 0;
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        auto db = state.database.lock();
        SQLite::Statement query(*db, "SELECT token_version FROM users WHERE id = ?1");
        query.bind(1, "default-admin");
        benchmark::DoNotOptimize(query.executeStep());
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        max_ms = std::max(max_ms, took.count());
    }
    bench.counters["max_ms"] = max_ms;
    stop = true;
    for (auto& thread : logins) thread.join();
}
BENCHMARK(BM_GatedLookupDuringLogins)
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(40);

}  // namespace
