// brix-server: the start-up sequence, the server, the shutdown hooks.
#include <csignal>
#include <span>

#include "config/app_config.hpp"
#include "db/database.hpp"
#include "logger/app_logger.hpp"
#include "logger/process_log.hpp"
#include "panic/fatal_error.hpp"
#include "panic/ingest_last_panic.hpp"
#include "panic/pulse_watchdog.hpp"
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
    panic::install_panic_hook(config->data_dir / panic::kRecordFileName);

    log->info("Starting Zub v{}", BRIX_VERSION);
    log->info("Database: {}", config->db_path.string());

    auto database = Database::open(config->db_path);
    if (!database) panic::fail_startup("Failed to initialize database: " + database.error());

    auto app_logger = log::AppLogger::start(*database);
    if (!app_logger) panic::fail_startup("failed to spawn applogger thread: " + app_logger.error());
    panic::ingest_last_panic(config->data_dir, **app_logger);
    auto pulse = spawn_named_thread("zub-pulse", [] { panic::pulse_watchdog(); });
    if (!pulse) panic::fail_startup("spawn zub-pulse thread: " + pulse.error());
    pulse->detach();

    log->info("Listening on http://{}:{}", config->host, config->port);
    int signal = 0;
    sigwait(&stop_signals, &signal);

    log->info("HTTP server stopped, running graceful shutdown hooks");
    (*app_logger)->flush();
    log->info("Graceful shutdown complete");
    return 0;
}
