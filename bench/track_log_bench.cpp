// The track log's long reads over a full month of rows (2.6 million, one a second for 30 days, a
// 20-minute flight every hour): the flight list (the first ever, the first after a start going on
// from the stored walk, and kept between listings) and a 500,000-row export, each read on a
// read-only connection of its own as the server does it (the export also against the same read
// held under the shared connection's lock). Beside each read one other thread uses the shared
// connection: the position logger's insert every 100 ms, or a sign-in. Counters: max_wait_ms, the
// worst time that thread's database step took (lock wait included); peak_rss_mib, the process's
// peak resident size during the read; rows and bytes read. BM_Restamp: a step of the wall clock
// after a month of this run's rows, moved by the position logger's passes (one a second, as its
// thread runs them) while a sign-in runs beside them: restamp_s, how long the move took, and
// max_pass_ms, the longest pass (the next row waits for it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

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
#include "services/telemetry/telemetry_service.hpp"
#include "services/telemetry/track_log_store.hpp"
#include "services/telemetry/views/flight_cache.hpp"
#include "services/telemetry/views/position_logger.hpp"
#include "services/telemetry/views/track_export.hpp"
#include "support/later_answer.hpp"

namespace {

using namespace brix;
using Millis = std::chrono::duration<double, std::milli>;

constexpr std::string_view kPassword = "bench-Pass1";
constexpr int kRows = 30 * 86400;

struct Month {
    Month() {
        std::string dir_template = (std::filesystem::temp_directory_path() / "brix-track-bench-XXXXXX").string();
        dir = mkdtemp(dir_template.data());
        database = Database::open(dir / "zub.db", {.admin_password_hash = auth::initial_admin_password(dir)}).value();
        auto db = database->lock();
        SQLite::Statement set(*db, "UPDATE users SET password_hash = ?1, password_changed = 1");
        set.bind(1, auth::hash_password(kPassword).value());
        set.exec();
        db->exec("BEGIN");
        db->exec(fmt::format(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
            "INSERT INTO telemetry_log (ts, lat, lon, alt, vx, vy, hdg, fix_type, satellites, battery_pct, "
            "flight_mode, armed) SELECT strftime('%Y-%m-%dT%H:%M:%fZ', '2026-11-01', '+' || i || ' seconds'), "
            "47.39 + (i % 3600) * 1e-5, 8.54 + (i % 3600) * 1e-5, 400 + (i % 1200) * 0.1, (i % 1200) * 0.01, "
            "12.5, (i % 360), 3, 12, 87, CASE WHEN i % 3600 < 600 THEN 'LOITER' ELSE 'AUTO' END, "
            "i % 3600 < 1200 FROM n",
            kRows - 1));
        db->exec("COMMIT");
        app_log = app_log::AppLogger::start(database).value();
        account_failures = std::make_shared<auth::AccountFailureBudget>(system_clock(), *app_log);
    }
    ~Month() {
        account_failures.reset();
        app_log.reset();
        database.reset();
        std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    std::shared_ptr<Database> database;
    std::shared_ptr<app_log::AppLogger> app_log;
    const JwtSecret jwt_secret{std::string("bench-secret-bench-secret-bench-secret")};
    mutable auth::FailureLimiter password_failures{system_clock()};
    std::shared_ptr<auth::AccountFailureBudget> account_failures;
    mutable auth::PasswordChecks password_checks;
    mutable auth::SessionSockets sockets;
};

Month& month() {
    static Month m;
    return m;
}

// The peak resident size since the last reset, in MiB.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024;
    return -1;
}

enum Side { kLoggerInsert = 0, kLogin = 1 };

// The other user of the shared connection, for as long as it lives; keeps its worst step.
class SideLoad {
public:
    SideLoad(Side side, const Month& m) {
        thread_ = std::jthread([this, side, &m](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const auto start = std::chrono::steady_clock::now();
                if (side == kLoggerInsert) {
                    (void)telemetry::insert_track_row(*m.database->lock(), telemetry::VehiclePosition{},
                                                      std::chrono::system_clock::now());
                } else {
                    http::Request request;
                    request.method = "POST";
                    request.peer = "127.0.0.1";
                    request.headers.set("Content-Type", "application/json");
                    request.body = R"({"username":"admin","password":")" + std::string(kPassword) + "\"}";
                    (void)test::awaited(api::login(request, {.database = *m.database,
                                                             .app_log = *m.app_log,
                                                             .jwt_secret = m.jwt_secret,
                                                             .password_failures = m.password_failures,
                                                             .account_failures = *m.account_failures,
                                                             .password_checks = m.password_checks,
                                                             .trusted_networks = {},
                                                             .clock = system_clock(),
                                                             .sessions = {*m.database, m.sockets}}));
                }
                const Millis took = std::chrono::steady_clock::now() - start;
                worst_ms_ = std::max(worst_ms_.load(), took.count());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    double stop() {
        thread_.request_stop();
        thread_.join();
        return worst_ms_;
    }

private:
    std::atomic<double> worst_ms_ = 0;
    std::jthread thread_;
};

// range(0), the listing:
//   0 = the first listing ever (nothing stored: an upgrade, a file changed while the server was
//       down), which reads the whole log;
//   1 = the first listing after a start, with the walk stored a minute of rows behind (the
//       background pass stores it every minute);
//   2 = the same in the 20th minute of a flight: the open flight is read again from its first row;
//   3 = a listing a minute of rows after the last one, which is what every later listing costs;
// range(1): the Side.
enum Listing { kFirstEver = 0, kAfterStart = 1, kAfterStartInFlight = 2, kKept = 3 };

void BM_FlightList(benchmark::State& bench) {
    auto& m = month();
    const auto listing = static_cast<Listing>(bench.range(0));
    double worst = 0, peak = 0;
    std::size_t flights = 0;
    std::optional<telemetry::FlightCache> cache(std::in_place, *m.database);
    {
        auto reader = m.database->open_reader();
        (void)cache->flights(reader);
    }
    const auto insert_rows = [&m](int count, bool armed) {
        auto db = m.database->lock();
        telemetry::VehiclePosition position;
        position.armed = armed;
        for (int i = 0; i < count; ++i)
            (void)telemetry::insert_track_row(*db, position, std::chrono::system_clock::now());
    };
    for (auto _ : bench) {
        bench.PauseTiming();
        switch (listing) {
            case kFirstEver:
                m.database->lock()->exec("DELETE FROM flight_walk");
                cache.emplace(*m.database);
                break;
            case kAfterStart:
                (void)cache->keep();
                insert_rows(60, false);
                cache.emplace(*m.database);
                break;
            case kAfterStartInFlight:
                insert_rows(1, false);
                insert_rows(19 * 60, true);
                (void)cache->keep();
                insert_rows(60, true);
                cache.emplace(*m.database);
                break;
            case kKept:
                insert_rows(60, false);
                break;
        }
        reset_peak_rss();
        SideLoad side(static_cast<Side>(bench.range(1)), m);
        bench.ResumeTiming();
        auto reader = m.database->open_reader();
        flights = cache->flights(reader).value().size();
        bench.PauseTiming();
        worst = std::max(worst, side.stop());
        peak = std::max(peak, peak_rss_mib());
        if (listing == kAfterStartInFlight) insert_rows(1, false);
        bench.ResumeTiming();
    }
    bench.counters["flights"] = static_cast<double>(flights);
    bench.counters["rows"] = kRows;
    bench.counters["max_wait_ms"] = worst;
    bench.counters["peak_rss_mib"] = peak;
}
BENCHMARK(BM_FlightList)
    ->ArgsProduct({{kFirstEver, kAfterStart, kAfterStartInFlight, kKept}, {kLoggerInsert, kLogin}})
    ->ArgNames({"listing", "side"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// range(0): 1 = the whole file built in memory under the shared connection's lock, else streamed
// chunk by chunk from a reader of its own; range(1): the Side; range(2): 0 CSV, 1 JSON.
void BM_Export(benchmark::State& bench) {
    auto& m = month();
    const bool under_lock = bench.range(0) == 1;
    const auto format = bench.range(2) == 0 ? telemetry::ExportFormat::kCsv : telemetry::ExportFormat::kJson;
    const telemetry::ExportRange range{.start = std::nullopt, .end = std::nullopt, .limit = 500000};
    double worst = 0, peak = 0;
    std::size_t bytes = 0;
    for (auto _ : bench) {
        reset_peak_rss();
        SideLoad side(static_cast<Side>(bench.range(1)), m);
        bytes = 0;
        if (under_lock) {
            auto db = m.database->lock();
            auto file = telemetry::TrackExport::open(m.database->open_reader(), range, format).value();
            std::string whole;
            while (auto chunk = file->next_chunk()) whole += *chunk;
            bytes = whole.size();
        } else {
            auto file = telemetry::TrackExport::open(m.database->open_reader(), range, format).value();
            while (auto chunk = file->next_chunk()) bytes += chunk->size();
        }
        worst = std::max(worst, side.stop());
        peak = std::max(peak, peak_rss_mib());
    }
    bench.counters["bytes"] = static_cast<double>(bytes);
    bench.counters["max_wait_ms"] = worst;
    bench.counters["peak_rss_mib"] = peak;
}
BENCHMARK(BM_Export)
    ->ArgsProduct({{0, 1}, {kLoggerInsert, kLogin}, {0, 1}})
    ->ArgNames({"under_lock", "side", "json"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_Restamp(benchmark::State& bench) {
    auto& m = month();
    const Clock& clock = system_clock();
    telemetry::TelemetryService telemetry(clock);
    telemetry.cells().running.store(true);
    double worst = 0, worst_pass = 0, took = 0;
    // The month ends now, so the logger's prune has nothing to take and the passes time the move.
    m.database->lock()->exec(
        "UPDATE telemetry_log SET ts = strftime('%Y-%m-%dT%H:%M:%fZ', julianday(ts) + julianday('now', '-29 days') - "
        "julianday('2026-11-01'))");
    for (auto _ : bench) {
        // The move a month of this run's rows needs once the step is seen, left for the logger
        // as a restart finds it.
        const auto last = m.database->lock()->execAndGet("SELECT MAX(id) FROM telemetry_log").getInt64();
        (void)telemetry::queue_track_restamp(*m.database->lock(), 1, last, std::chrono::seconds(5));
        telemetry::PositionLogger logger(telemetry, *m.database, clock);
        SideLoad side(kLogin, m);
        const auto start = std::chrono::steady_clock::now();
        while (m.database->lock()->execAndGet("SELECT COUNT(*) FROM stamp_moves").getInt64() > 0) {
            const auto pass_start = std::chrono::steady_clock::now();
            logger.pass();
            const Millis pass = std::chrono::steady_clock::now() - pass_start;
            worst_pass = std::max(worst_pass, pass.count());
            std::this_thread::sleep_for(std::chrono::seconds(1));  // the logger's thread counts from a pass's end
        }
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, side.stop());
    }
    bench.counters["rows"] = kRows;
    bench.counters["restamp_s"] = took;
    bench.counters["max_pass_ms"] = worst_pass;
    bench.counters["max_wait_ms"] = worst;
}
BENCHMARK(BM_Restamp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
