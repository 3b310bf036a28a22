// Cost of bringing an empty database file through all 48 migrations, and of opening a database
// that is already current (the start-up path of every later boot).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "db/database.hpp"
#include "scratch_dir.hpp"

namespace {

// The hash is bound, not computed: bcrypt's deliberate cost would hide the migrations' own.
const brix::db::MigrationParameter kHash = [](std::string_view) -> std::expected<std::string, std::string> {
    return "$2b$12$benchmark";
};

using brix::bench::ScratchDir;

void BM_FreshMigrationOfAll48(benchmark::State& state) {
    ScratchDir dir;
    int round = 0;
    for (auto _ : state) {
        const auto path = dir.path() / ("fresh-" + std::to_string(round++) + ".db");
        auto db = brix::Database::open_connection(path);
        auto migrated = brix::Database::run_migrations(db, kHash);
        if (!migrated) state.SkipWithError(migrated.error().c_str());
    }
}
BENCHMARK(BM_FreshMigrationOfAll48)->Unit(benchmark::kMillisecond);

void BM_OpenExistingDatabase(benchmark::State& state) {
    ScratchDir dir;
    const auto path = dir.path() / "zub.db";
    {
        auto db = brix::Database::open_connection(path);
        if (auto migrated = brix::Database::run_migrations(db, kHash); !migrated) {
            state.SkipWithError(migrated.error().c_str());
            return;
        }
    }
    for (auto _ : state) {
        auto database = brix::Database::open(path);
        if (!database) state.SkipWithError(database.error().c_str());
        benchmark::DoNotOptimize(database);
    }
}
BENCHMARK(BM_OpenExistingDatabase)->Unit(benchmark::kMicrosecond);

}  // namespace
