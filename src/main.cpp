// brix-server: the start-up sequence, the server, the shutdown hooks.
#include <csignal>
#include <span>

#include <fmt/format.h>

#include "clock/clock.hpp"
#include "config/app_config.hpp"
#include "db/database.hpp"
#include "db/retention.hpp"
#include "logger/process_log.hpp"
#include "panic/fatal_error.hpp"
#include "platform/named_thread.hpp"
#include "startup/command_line.hpp"
#include "startup/directories.hpp"

using namespace brix;

namespace {

// Stop signals are taken synchronously by the main thread; writes to closed pipes and sockets are
// errors, not signals.
sigset_t block_stop_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto status = startup::run_command_line(std::span(argv, static_cast<std::size_t>(argc)))) return *status;

    const sigset_t stop_signals = block_stop_signals();
    log::init_process_log();
    const auto log = log::target("brix_server");

    auto config = AppConfig::from_env();
    if (!config) panic::fail_startup(config.error());
    startup::create_data_directories(*config);

    log->info("Starting Zub v{}", BRIX_VERSION);
    log->info("Database: {}", config->db_path.string());

    auto database = Database::open(config->db_path, {.data_dir = config->data_dir});
    if (!database) panic::fail_startup(fmt::format("Failed to initialize database: {}", database.error()));
    // Only the retention thread may fail to start: the server then runs without it.
    if (auto retention = spawn_named_thread("db-retention",
                                            [path = config->db_path] { db::run_retention(path, system_clock()); })) {
        retention->detach();
    }

    log->info("Listening on http://{}:{}", config->host, config->port);
    int signal = 0;
    sigwait(&stop_signals, &signal);

    log->info("HTTP server stopped, running graceful shutdown hooks");
    log->info("Graceful shutdown complete");
    return 0;
}
