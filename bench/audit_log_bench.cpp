// Cost of one page of the audit-log view (the count of every row, then 100 events newest first)
// in a table that is never pruned, at 100k and 1M rows, for the first page and one 50,000 events
// deep.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "auth/initial_admin_password.hpp"
#include "clock/rfc3339.hpp"
#include "db/database.hpp"
#include "db/log_view_store.hpp"
#include "scratch_dir.hpp"

namespace {

using brix::bench::ScratchDir;

// A database whose audit log holds `rows` events, one a second, every tenth sharing its second
// with the one before (sign-in and its two-factor step).
struct AuditTable {
    ScratchDir dir;
    std::shared_ptr<brix::Database> database;

    explicit AuditTable(std::int64_t rows) {
        auto opened = brix::Database::open(dir.path() / "zub.db",
                                           {.admin_password_hash = brix::auth::initial_admin_password(dir.path())});
        if (!opened) throw std::runtime_error(opened.error());
        database = *opened;
        auto db = database->lock();
        SQLite::Transaction batch(*db);
        SQLite::Statement insert(*db,
                                 "INSERT INTO audit_log (ts, actor, action, target, ip) "
                                 "VALUES (?1, 'admin', 'auth.login', 'admin', '192.168.1.20')");
        const auto start = brix::Clock::System(std::chrono::seconds(1'750'000'000));
        for (std::int64_t i = 0; i < rows; ++i) {
            insert.bind(1, brix::format_rfc3339_utc(start + std::chrono::seconds(i - i / 10)));
            insert.exec();
            insert.reset();
        }
        batch.commit();
    }
};

AuditTable& table_of(std::int64_t rows) {
    static std::map<std::int64_t, std::unique_ptr<AuditTable>> tables;
    auto& table = tables[rows];
    if (!table) table = std::make_unique<AuditTable>(rows);
    return *table;
}

void BM_AuditLogPage(benchmark::State& state) {
    const auto rows = state.range(0);
    const auto offset = static_cast<std::uint32_t>(state.range(1));
    auto& table = table_of(rows);
    for (auto _ : state) {
        auto page = brix::db::read_audit_page(*table.database, 100, offset);
        if (!page) {
            state.SkipWithError(page.error().c_str());
            break;
        }
        if (page->total != rows || page->events.size() != 100) {
            state.SkipWithError("unexpected page");
            break;
        }
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_AuditLogPage)
    ->ArgNames({"rows", "offset"})
    ->Args({100'000, 0})
    ->Args({100'000, 50'000})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 50'000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
