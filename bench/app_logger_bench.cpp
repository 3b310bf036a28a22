// The application log's two costs: what a caller pays for AppLogger::log (from 8 threads at
// once), and how many rows a second the writer can store, which must stay far above the few
// hundred lines a second the rest of the server produces so the queue never overflows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app_log/app_logger.hpp"
#include "app_log/log_writer.hpp"
#include "db/database.hpp"

namespace {

using brix::Database;
using brix::app_log::AppLogger;
using brix::app_log::LogEntry;
using brix::app_log::LogQueue;
using brix::app_log::LogWriter;

// A database file in a fresh temporary directory that goes away with the process.
class BenchDatabase {
public:
    BenchDatabase() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brix-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        database_ = Database::open(dir_ / "brix.db").value();
        database_->lock()->exec(
            "CREATE TABLE IF NOT EXISTS system_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, level TEXT NOT "
            "NULL "
            "CHECK(level IN ('info', 'warn', 'error')), source TEXT NOT NULL, message TEXT NOT NULL, "
            "created_at TEXT "
            "NOT NULL DEFAULT (datetime('now')));"
            "CREATE INDEX IF NOT EXISTS idx_system_logs_created_at ON system_logs(created_at DESC);"
            "CREATE INDEX IF NOT EXISTS idx_system_logs_level ON system_logs(level);");
    }
    ~BenchDatabase() {
        database_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    BenchDatabase(const BenchDatabase&) = delete;
    BenchDatabase& operator=(const BenchDatabase&) = delete;

    const std::shared_ptr<Database>& database() const { return database_; }

private:
    std::filesystem::path dir_;
    std::shared_ptr<Database> database_;
};

constexpr const char* kTypicalMessage = "camera: pipeline restarted after configuration change (udp 127.0.0.1:5600)";

void BM_AppLoggerLog(benchmark::State& state) {
    static BenchDatabase storage;
    static const auto logger = AppLogger::start(storage.database()).value();
    for (auto _ : state) logger->log("info", "camera", kTypicalMessage);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        // Flat-out producers outrun any disk; the drops show by how much.
        state.counters["dropped_total"] = static_cast<double>(logger->counters().dropped);
    }
}
BENCHMARK(BM_AppLoggerLog)->Threads(8)->UseRealTime();

void BM_WriterSustainedRows(benchmark::State& state) {
    BenchDatabase storage;
    auto queue = std::make_shared<LogQueue>();
    LogWriter writer(queue, storage.database());
    const auto batch = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < batch; ++i) queue->push(LogEntry{"info", "camera", kTypicalMessage});
        state.ResumeTiming();
        writer.run_once();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriterSustainedRows)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
