// brix-server: the start-up sequence, the server, the shutdown hooks. Each step calls into the
// module that owns it; nothing accepts requests before the whole sequence has run.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <fmt/format.h>

#include "app.hpp"
#include "app_log/app_logger.hpp"
#include "auth/initial_admin_password.hpp"
#include "auth/session_sockets.hpp"
#include "clock/clock.hpp"
#include "clock/periodic.hpp"
#include "config/app_config.hpp"
#include "config/env.hpp"
#include "db/database.hpp"
#include "db/migration.hpp"
#include "db/retention.hpp"
#include "device/disk_usage.hpp"
#include "http/server.hpp"
#include "logger/process_log.hpp"
#include "panic/fatal_error.hpp"
#include "panic/ingest_last_panic.hpp"
#include "panic/pulse_watchdog.hpp"
#include "panic/watchdog_keepalive.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/paths.hpp"
#include "platform/systemd_notify.hpp"
#include "process/child_cgroups.hpp"
#include "release_version.hpp"
#include "services/backup/backup_scheduler.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/config/osd_settings.hpp"
#include "services/camera/media/auto_record_loop.hpp"
#include "services/network/net_shape_state.hpp"
#include "services/ota/ota_log.hpp"
#include "services/ota/ota_service.hpp"
#include "services/ota/trial_copy.hpp"
#include "services/system/load_history.hpp"
#include "services/telemetry/boot_autostart.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "services/telemetry/views/flight_cache.hpp"
#include "services/telemetry/views/position_logger.hpp"
#include "services/vpn/reconcile_loop.hpp"
#include "services/vpn/vpn_applier.hpp"
#include "startup/background_threads.hpp"
#include "startup/command_line.hpp"
#include "startup/directories.hpp"
#include "startup/installer_secret.hpp"
#include "startup/storage_fault.hpp"
#include "startup/threads_left.hpp"

using namespace brix;

namespace {

// Stop signals are taken synchronously by the main thread (every thread inherits the mask);
// writes to closed pipes and sockets are errors, not signals.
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

// "host:port", an IPv6 address in brackets.
std::string listen_text(const std::string& host, std::uint16_t port) {
    return host.find(':') == std::string::npos ? fmt::format("{}:{}", host, port) : fmt::format("[{}]:{}", host, port);
}

// Everything the server starts lives in this scope and has ended when it returns.
int run_server() {
    const sigset_t stop_signals = block_stop_signals();
    log::init_process_log();
    const auto log = log::target("brix_server");
    const Clock& clock = system_clock();
    const Paths paths = Paths::from_env();
    // Read before any thread starts: it removes systemd's variables from the environment.
    auto opened_notify = platform::SystemdNotify::from_env();
    if (!opened_notify) log->warn("systemd notification off: {}", opened_notify.error());
    const platform::SystemdNotify notify = std::move(opened_notify).value_or(platform::SystemdNotify());
    panic::WatchdogKeepalive keepalive(notify);
    if (auto raised = platform::raise_descriptor_limit(); !raised)
        log->warn("could not raise the open-descriptor limit: {}", raised.error());
    // Before the first child and the first thread: the process moves into its cgroup leaf.
    process::ChildCgroups::set_up();

    auto config = AppConfig::from_env();
    if (!config) panic::fail_startup(config.error());
    startup::create_data_directories(*config);
    panic::install_panic_hook(config->data_dir / panic::kRecordFileName);
    log->info("Starting Zub v{}", BRIX_VERSION);
    log->info("Database: {}", config->db_path.string());

    // Before anything opens the database: a release on trial keeps it as it was before migrating it.
    const auto kept = ota::keep_trial_copy({.db_path = config->db_path,
                                            .release_state = paths.ota_apply_state(),
                                            .known_schema = db::migrations().back().version,
                                            .notify = notify,
                                            .clock = clock});
    if (!kept) panic::fail_startup("Cannot start the update's trial: " + kept.error(), panic::kDeviceFaultStatus);
    if (!kept->empty()) ota::ota_log()->info("{}", *kept);
    // A migration of a large database may outlast the start time-out; a new file's are instant.
    std::function<void()> extend_start;
    if (std::error_code ec; std::filesystem::exists(config->db_path, ec))
        extend_start = [&notify] { (void)notify.extend_start(ota::kMigrationTime); };
    auto opened =
        Database::open(config->db_path, {.admin_password_hash = auth::initial_admin_password(config->data_dir),
                                         .space_reserve = true,
                                         .before_each_migration = std::move(extend_start)});
    if (!opened) {
        // A card that is full, read-only or failing is the device's fault, which the status says.
        const auto fault = startup::storage_fault(config->data_dir);
        panic::fail_startup("Failed to initialize database: " + opened.error() +
                                (fault ? fmt::format(" (the storage: {})", ota::fault_name(*fault)) : ""),
                            fault ? panic::kDeviceFaultStatus : panic::kStartupFailureStatus);
    }
    const std::shared_ptr<Database> database = *opened;
    config::remove_secret_variables();
    if (const auto warning = startup::installer_secret_warning(paths, *database)) log->warn("{}", *warning);
    startup::BackgroundThreads threads;
    // Made whole at once when there is room, and again once space is back after it gave some.
    threads.start_optional("space-reserve", [database, &clock](std::stop_token stop) {
        db::SpaceReserve* reserve = database->space_reserve();
        if (reserve == nullptr) return;
        run_periodically(clock, std::move(stop), {std::chrono::seconds(0), db::SpaceReserve::kRefillPeriod},
                         [reserve] { reserve->refill(); });
    });
    // Only the retention thread may fail: the server then runs without it.
    threads.start_optional("db-retention", [database, &clock](std::stop_token stop) {
        db::run_retention(*database, clock, db::retention_first_delay_from_env(), std::move(stop));
    });

    auto started_log = app_log::AppLogger::start(database, {.clock = &clock});
    if (!started_log) panic::fail_startup("failed to spawn applogger thread: " + started_log.error());
    const std::shared_ptr<app_log::AppLogger> app_log = *started_log;
    panic::ingest_last_panic(config->data_dir, *app_log);
    threads.start_required("zub-pulse", "spawn zub-pulse thread", [&clock, &keepalive](std::stop_token stop) {
        panic::pulse_watchdog(clock, keepalive, std::move(stop));
    });
    const Services services =
        build_services(clock, paths, std::make_shared<const AppConfig>(*config), database, app_log);
    const auto& vpn_applier = services.vpn;
    threads.start_required("vpn-reconciler", "spawn vpn-reconciler thread",
                           [database, app_log, vpn_applier, &clock](std::stop_token stop) {
                               vpn::reconcile_loop(database, app_log, vpn_applier, clock, std::move(stop));
                           });

    const auto& camera = services.camera;
    camera->end_left_pipeline();
    const auto& load_history = services.load_history;
    threads.start_required("load-history-sampler", "spawn load-history-sampler thread",
                           [load_history, paths, &clock](std::stop_token stop) {
                               // CPU figures describe the machine itself, so they come from the real /proc.
                               load_history->run_sampler(paths, "/proc", clock, std::move(stop));
                           });
    const auto& net_shape = services.net_shape;
    threads.start_required(
        "netshape-expiry", "spawn netshape-expiry thread",
        [net_shape, &clock](std::stop_token stop) { net_shape->run_expiry(clock, std::move(stop)); });
    const auto& session_sockets = services.session_sockets;
    threads.start_required(
        "session-expiry", "spawn session-expiry thread",
        [session_sockets, &clock](std::stop_token stop) { session_sockets->run_expiry(clock, std::move(stop)); });
    camera::load_osd_settings(*database, paths, *camera);
    const auto& telemetry = services.telemetry;
    telemetry::telemetry_boot_autostart(*database, *app_log, *telemetry);

    const auto& ota = services.ota;
    if (ota->settings().enabled) {
        // The thread keeps telemetry alive: the service reads its arm state.
        threads.start_required("zub-ota", "spawn zub-ota thread",
                               [ota, telemetry](std::stop_token stop) { ota->run(std::move(stop)); });
    } else {
        ota::ota_log()->info("ota: disabled (ZUB_OTA_ENABLED=0 or set to falsey)");
    }
    const auto& backups = services.backups;
    if (backups->settings().enabled) {
        threads.start_required("zub-backup-sched", "spawn backup scheduler thread",
                               [backups](std::stop_token stop) { backups->run(std::move(stop)); });
    } else {
        log::target("brix_server::services::backup_scheduler")
            ->info("backup scheduler: disabled (ZUB_BACKUP_AUTO_ENABLED=0)");
    }

    threads.start_required("camera-supervisor", "failed to spawn camera supervisor thread",
                           [camera, app_log, &clock](std::stop_token stop) {
                               camera::camera_supervisor_loop(camera, app_log, device::disk_usage, clock,
                                                              std::move(stop));
                           });
    threads.start_required("camera-auto-record", "failed to spawn auto-record thread",
                           [camera, telemetry, database, paths, &clock](std::stop_token stop) {
                               camera::auto_record_loop(camera, telemetry, database, paths, clock, std::move(stop));
                           });
    threads.start_required("telem-logger", "failed to spawn telemetry logger thread",
                           [telemetry, database, &clock](std::stop_token stop) {
                               telemetry::run_position_logger(telemetry, database, clock, std::move(stop));
                           });
    const auto& flights = services.flights;
    threads.start_required(
        "flight-walk", "failed to spawn flight walk thread",
        [flights, &clock](std::stop_token stop) { telemetry::run_flight_walk(flights, clock, std::move(stop)); });

    http::Server server(build_app(services));
    if (auto bound = server.bind(config->host, config->port); !bound)
        panic::fail_startup(
            fmt::format("Could not listen on {}: {}", listen_text(config->host, config->port), bound.error()));
    log->info("Listening on http://{}", listen_text(config->host, config->port));
    if (auto watching = server.stop_on_signals(stop_signals); !watching) {
        panic::fail_startup("spawn http-signals thread: " + watching.error());
    }
    // Listening, with every thread started: connections wait in the backlog until run takes them.
    keepalive.serve([&server](const std::function<void()>& beat) { return server.post_beat(beat); });
    if (auto ready = notify.send("READY=1"); !ready) log->warn("systemd notification: {}", ready.error());
    const auto served = server.run();
    keepalive.stop();

    log->info("HTTP server stopped, running graceful shutdown hooks");
    threads.stop_all();
    if (camera->recording()) log->info("shutdown: stopping active recording to flush MKV");
    if (auto stopped = camera->shutdown(); !stopped) log->warn("Camera stop during shutdown: {}", stopped.error());
    telemetry->stop();
    app_log->flush();
    log->info("Graceful shutdown complete");
    if (!served) {
        std::fprintf(stderr, "Error: %s\n", served.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// glibc gives each thread that contends for the heap an arena of its own, up to eight per core;
// with the request pool's threads that is about a megabyte more resident memory after a burst of
// requests, for allocations that are small and short-lived. Set before any thread starts.
constexpr int kMallocArenas = 2;

int main(int argc, char** argv) {
    mallopt(M_ARENA_MAX, kMallocArenas);
    if (auto status = startup::run_command_line(std::span(argv, static_cast<std::size_t>(argc)))) return *status;
    const int status = run_server();
    // Only the signal waiter outlives the server, blocked in sigwait until the process ends.
    startup::report_threads_left({"http-signals"});
    return status;
}
