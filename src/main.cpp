// brix-server: the start-up sequence, the server, the shutdown hooks.
#include <csignal>
#include <cstdio>
#include <span>

#include "app.hpp"
#include "config/app_config.hpp"
#include "http/server.hpp"
#include "logger/process_log.hpp"
#include "panic/fatal_error.hpp"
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

    log->info("Listening on http://{}:{}", config->host, config->port);
    http::Server server(build_app(AppState{.config = std::make_shared<const AppConfig>(*config)}));
    if (auto bound = server.bind(config->host, config->port); !bound) {
        std::fprintf(stderr, "Error: %s\n", bound.error().c_str());
        return 1;
    }
    if (auto watching = server.stop_on_signals(stop_signals); !watching)
        panic::fail_startup("spawn http-signals thread: " + watching.error());
    const auto served = server.run();

    log->info("HTTP server stopped, running graceful shutdown hooks");
    log->info("Graceful shutdown complete");
    if (!served) {
        std::fprintf(stderr, "Error: %s\n", served.error().c_str());
        return 1;
    }
    return 0;
}
