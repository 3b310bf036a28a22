// An online backup of a 50 MB database while another connection commits once a second, and the
// restore of that backup into the live database while other users of the shared connection keep
// asking for it. Each runs once: the figures are the whole operation's time and the worst wait
// the others saw.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <SQLiteCpp/Statement.h>

#include "auth/initial_admin_password.hpp"
#include "db/database.hpp"
#include "scratch_dir.hpp"
#include "services/backup/restore_database.hpp"
#include "services/backup/sqlite_backup.hpp"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kPayloadRows = 38 * 1024;  // 1 KiB each, three to a 4 KiB page: about 50 MB

using brix::bench::ScratchDir;

// A row of the system's own log table: a restore takes only the system's own schema.
constexpr const char* kInsertPayload =
    "INSERT INTO system_logs (level, source, message) VALUES ('info', 'bench', hex(randomblob(512)))";

// A migrated database with kPayloadRows random log rows.
std::shared_ptr<brix::Database> fifty_megabytes(const fs::path& dir) {
    auto database =
        brix::Database::open(dir / "zub.db", {.admin_password_hash = brix::auth::initial_admin_password(dir)}).value();
    auto db = database->lock();
    db->exec("BEGIN");
    SQLite::Statement insert(*db, kInsertPayload);
    for (int i = 0; i < kPayloadRows; ++i) {
        insert.exec();
        insert.reset();
    }
    db->exec("COMMIT");
    return database;
}

// Runs `work` every `period` on its own thread and keeps the longest time one run took.
class Probe {
public:
    template <class Work>
    Probe(std::chrono::milliseconds period, Work work)
        : thread_([this, period, work](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto start = std::chrono::steady_clock::now();
                  work();
                  const auto took = Millis(std::chrono::steady_clock::now() - start).count();
                  worst_ms_.store(std::max(worst_ms_.load(), took));
                  std::this_thread::sleep_for(period);
              }
          }) {}
    double stop() {
        thread_.request_stop();
        thread_.join();
        return worst_ms_.load();
    }

private:
    std::atomic<double> worst_ms_{0};
    std::jthread thread_;
};

void BM_BackupUnderOneWritePerSecond(benchmark::State& state) {
    ScratchDir dir;
    const auto database = fifty_megabytes(dir.path());
    state.counters["db_mb"] = static_cast<double>(fs::file_size(database->path())) / (1024 * 1024);
    for (auto _ : state) {
        Probe writer(std::chrono::seconds(1), [&] { database->lock()->exec(kInsertPayload); });
        const auto start = std::chrono::steady_clock::now();
        const auto made = brix::sqlite_backup::create_backup(database->path(), dir.path() / "backups");
        state.counters["backup_s"] = Seconds(std::chrono::steady_clock::now() - start).count();
        state.counters["writer_worst_commit_ms"] = writer.stop();
        if (!made) state.SkipWithError(made.error().c_str());
    }
}
BENCHMARK(BM_BackupUnderOneWritePerSecond)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RestoreWhileOthersWait(benchmark::State& state) {
    ScratchDir dir;
    const auto database = fifty_megabytes(dir.path());
    const auto made = brix::sqlite_backup::create_backup(database->path(), dir.path() / "backups");
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    for (auto _ : state) {
        Probe requests(std::chrono::milliseconds(10),
                       [&] { database->lock()->execAndGet("SELECT COUNT(*) FROM users"); });
        const brix::backup::StagingFile staging(dir.path() / "staging.db");
        const auto start = std::chrono::steady_clock::now();
        const auto restored = brix::backup::restore_database(made->path, staging.path(), *database, [] {});
        if (!restored) state.SkipWithError(restored.error().text.c_str());
        state.counters["restore_s"] = Seconds(std::chrono::steady_clock::now() - start).count();
        state.counters["request_worst_wait_ms"] = requests.stop();
    }
}
BENCHMARK(BM_RestoreWhileOthersWait)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
