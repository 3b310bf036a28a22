// The database copy an update's trial keeps, at the retention bound: a 375 MB database copied at
// the trial's first start (before the server serves, so this is time the vehicle has no
// interface), and put back at a rollback with the server stopped, counting the rows the trial
// wrote. Each runs once: the figures are the whole operation's time and the copy's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "auth/initial_admin_password.hpp"
#include "db/database.hpp"
#include "db/migration.hpp"
#include "ota_apply/database_return.hpp"
#include "scratch_dir.hpp"
#include "services/ota/database_copy.hpp"
#include "services/ota/trial_copy.hpp"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr int kPayloadRows = 375 * 38 * 1024 / 50;  // 1 KiB each, three to a 4 KiB page: about 375 MB

// A device with an update on trial over its database of kPayloadRows log rows.
struct Device {
    explicit Device(fs::path at) : root(std::move(at)) {
        fs::create_directories(root / "state/releases/trial");
        fs::create_directories(root / "factory");
        std::ofstream(root / "state/releases/trial/version") << "trial\n";
        std::ofstream(root / "factory/version") << "factory\n";
        fs::create_symlink("releases/trial", root / "state/current");
        fs::create_symlink("../factory", root / "state/confirmed");
        auto database =
            brix::Database::open(db(), {.admin_password_hash = brix::auth::initial_admin_password(root)}).value();
        auto connection = database->lock();
        connection->exec("BEGIN");
        SQLite::Statement insert(*connection,
                                 "INSERT INTO system_logs (level, source, message) VALUES ('info', "
                                 "'bench', hex(randomblob(512)))");
        for (int i = 0; i < kPayloadRows; ++i) {
            insert.exec();
            insert.reset();
        }
        connection->exec("COMMIT");
    }
    fs::path db() const { return root / "data/zub.db"; }

    std::expected<std::string, std::string> keep_copy() const {
        const brix::platform::SystemdNotify off;
        return brix::ota::keep_trial_copy({.db_path = db(),
                                           .release_state = root / "state",
                                           .known_schema = brix::db::migrations().back().version + 1,
                                           .notify = off,
                                           .clock = brix::system_clock()});
    }

    fs::path root;
};

void BM_CopyAtTheTrialsFirstStart(benchmark::State& state) {
    brix::bench::ScratchDir dir;
    fs::create_directories(dir.path() / "data");
    const Device device(dir.path());
    state.counters["db_mb"] = static_cast<double>(fs::file_size(device.db())) / (1024 * 1024);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto kept = device.keep_copy();
        state.counters["copy_s"] = Seconds(std::chrono::steady_clock::now() - start).count();
        if (!kept || kept->empty()) state.SkipWithError(kept ? "no copy taken" : kept.error().c_str());
    }
    state.counters["copy_mb"] =
        static_cast<double>(fs::file_size(brix::ota::DatabaseCopyPlace(device.db()).copy)) / (1024 * 1024);
}
BENCHMARK(BM_CopyAtTheTrialsFirstStart)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ReturnAtTheRollback(benchmark::State& state) {
    brix::bench::ScratchDir dir;
    fs::create_directories(dir.path() / "data");
    const Device device(dir.path());
    if (const auto kept = device.keep_copy(); !kept || kept->empty()) {
        state.SkipWithError("no copy taken");
        return;
    }
    brix::Database::open_connection(device.db())
        .exec(fmt::format("INSERT INTO schema_version VALUES ({}, datetime('now')); INSERT INTO system_logs (level, "
                          "source, message) VALUES ('info', 'trial', 'written in the trial')",
                          brix::db::migrations().back().version + 1));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto said = brix::ota_apply::return_database_copy(
            {.db_path = device.db(), .trial_release = "trial", .target = dir.path() / "factory"});
        state.counters["return_s"] = Seconds(std::chrono::steady_clock::now() - start).count();
        if (said.find("went back") == std::string::npos) state.SkipWithError(said.c_str());
    }
}
BENCHMARK(BM_ReturnAtTheRollback)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
