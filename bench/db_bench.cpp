// Cost of bringing an empty database file through all 48 migrations, of opening a database
// that is already current (the start-up path of every later boot), and of the token-owner
// lookup the request gate makes for every request with a session, from one thread and from
// eight at once (the read connections are fewer than the pool's threads).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "auth/initial_admin_password.hpp"
#include "db/database.hpp"
#include "db/user_store.hpp"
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

void BM_TokenOwnerLookup(benchmark::State& state) {
    static ScratchDir dir;
    static auto database = [] {
        auto opened = brix::Database::open(dir.path() / "zub.db",
                                           {.admin_password_hash = brix::auth::initial_admin_password(dir.path())});
        if (!opened) throw std::runtime_error(opened.error());
        return *opened;
    }();
    for (auto _ : state) {
        auto owner = brix::db::find_token_owner(*database, "default-admin");
        if (!owner || !*owner) state.SkipWithError("no token owner");
        benchmark::DoNotOptimize(owner);
    }
}
BENCHMARK(BM_TokenOwnerLookup)->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
