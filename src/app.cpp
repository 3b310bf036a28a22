/*
 * Builds the server's services and joins them to its HTTP routes. build_services creates the
 * long-lived objects in dependency order, with overrides in place of production parts, and returns
 * them as shared pointers in one Services value. build_app then fills one routes struct per route
 * family from that value, registers each path with its access level and handler, and wraps the
 * router in middleware. The routes structs are filled by dereferencing those shared pointers, so
 * the Services value has to stay alive as long as the application does.
 */
#include "app.hpp"

#include <iterator>

#include "api/auth/session.hpp"
#include "api/auth/totp.hpp"
#include "api/auth/users.hpp"
#include "api/backup/backup.hpp"
#include "api/camera/boot.hpp"
#include "api/camera/config.hpp"
#include "api/camera/control.hpp"
#include "api/camera/diagnostics.hpp"
#include "api/camera/info.hpp"
#include "api/camera/preview.hpp"
#include "api/camera/recordings.hpp"
#include "api/camera/rtsp_probe.hpp"
#include "api/camera/rtsp_sources.hpp"
#include "api/camera/snapshots.hpp"
#include "api/camera/status.hpp"
#include "api/camera/stream.hpp"
#include "api/camera/tokens.hpp"
#include "api/network/config.hpp"
#include "api/network/ddns.hpp"
#include "api/network/dish.hpp"
#include "api/network/net_shape.hpp"
#include "api/network/wifi.hpp"
#include "api/setup/branding.hpp"
#include "api/setup/onboarding.hpp"
#include "api/setup/variant.hpp"
#include "api/system/acceleration.hpp"
#include "api/system/alerts.hpp"
#include "api/system/health.hpp"
#include "api/system/info.hpp"
#include "api/system/load_history.hpp"
#include "api/system/log_views.hpp"
#include "api/system/power.hpp"
#include "api/system/power_status.hpp"
#include "api/system/service_admin.hpp"
#include "api/system/setup_checklist.hpp"
#include "api/system/speed_test.hpp"
#include "api/system/ssh_keys.hpp"
#include "api/system/support_bundle.hpp"
#include "api/telemetry/control.hpp"
#include "api/telemetry/endpoints.hpp"
#include "api/telemetry/fc_logs.hpp"
#include "api/telemetry/flights.hpp"
#include "api/telemetry/home.hpp"
#include "api/telemetry/ports.hpp"
#include "api/telemetry/relay.hpp"
#include "api/telemetry/tokens.hpp"
#include "api/telemetry/views.hpp"
#include "api/updates/ota.hpp"
#include "api/vpn/config.hpp"
#include "api/vpn/status.hpp"
#include "auth/account_failure_budget.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/password_checks.hpp"
#include "auth/session_sockets.hpp"
#include "error/app_error.hpp"
#include "http/access_log.hpp"
#include "http/answer_errors.hpp"
#include "http/body_reader.hpp"
#include "http/cors.hpp"
#include "http/security_headers.hpp"
#include "http/spa_fallback.hpp"
#include "http/static_files.hpp"
#include "middleware/request_gate.hpp"
#include "middleware/stream_token_playlist.hpp"
#include "platform/module_loader.hpp"
#include "services/branding/change_rate_limiter.hpp"
#include "services/camera/camera_service.hpp"
#include "services/camera/rpicam_listing_pass.hpp"
#include "services/dish/dish_status_cache.hpp"
#include "services/network/ddns_times.hpp"
#include "services/network/net_shape_state.hpp"
#include "services/ota/ota_service.hpp"
#include "services/system/alerts/alert_history.hpp"
#include "services/system/alerts/throttle_first_seen.hpp"
#include "services/system/load_history.hpp"
#include "services/system/probes/host_probes.hpp"
#include "services/system/report_passes.hpp"
#include "services/telemetry/link/udev_port_enumerator.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "services/telemetry/views/flight_cache.hpp"
#include "services/vpn/status_pass.hpp"
#include "services/vpn/vpn_applier.hpp"

namespace brix {
namespace {

// Adds a route whose handler takes its family's part of the services, bound in by value (a
// struct of references into the services, which outlive the application).
template <class Routes>
void add_route(http::Router& router, std::string method, std::string_view pattern, http::RouteAccess access,
               const Routes& routes, http::Response (*handler)(const http::Request&, const Routes&),
               std::size_t body_limit) {
    // The lambda keeps its own copy of the routes struct, because the struct in build_app is a
    // local that is gone once the application is returned. A copied reference member still names
    // the same service, while value members such as a path are copied for each route.
    router.add(
        std::move(method), pattern, [routes, handler](http::Request& request) { return handler(request, routes); },
        body_limit, access);
}

// The part handed in, else the production one, made only when needed (reading the environment
// may log).
template <class T, class Make>
T given_or(std::optional<T> given, Make make) {
    // The optional is taken by value and moved out, so the caller's override is used up. The
    // factory is not called at all when a value was given.
    return given ? std::move(*given) : T(make());
}

// A release that brings its web interface has it beside its binary, so the interface switches
// with the release; the factory release serves the one the image put in the data directory.
std::filesystem::path served_web_dir(const AppConfig& config) {
    // The error_code overload answers false for a missing or unreadable directory instead of
    // throwing, so such cases fall back to the data directory.
    const auto release_web = platform::module_beside_binary("web");
    std::error_code ec;
    return std::filesystem::is_directory(release_web, ec) ? release_web : config.data_dir / "web";
}

// The database's files, by name: only SQLite opens them while the server runs, so no file
// service does, whatever name leads there.
std::vector<std::filesystem::path> database_files(const std::filesystem::path& database) {
    // The suffix is added to the full name and does not replace the extension: "main.db" gives
    // "main.db", "main.db-wal", "main.db-shm" and "main.db-journal". The empty first suffix is
    // what puts the database itself on the list.
    std::vector<std::filesystem::path> files;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) files.emplace_back(database.string() + suffix);
    return files;
}

}  // namespace

// Creates objects in the order in which they need each other and gives them away only in the final
// return. Until then the local pointers stay set, because later constructors dereference them. A
// new service that depends on another belongs above the return, after the one it uses.
Services build_services(const Clock& clock, Paths paths, std::shared_ptr<const AppConfig> config,
                        std::shared_ptr<Database> database, std::shared_ptr<app_log::AppLogger> app_log,
                        ServiceOverrides overrides) {
    // A null override means the udev enumerator. This has to be settled before the serial search
    // below, which is built around the same pointer.
    std::shared_ptr<const telemetry::SerialPortEnumerator> serial_ports = std::move(overrides.serial_ports);
    if (!serial_ports) serial_ports = std::make_shared<telemetry::UdevPortEnumerator>();
    // Copies the enumerator pointer rather than moving it, since the pointer is needed again for
    // the Services value. An override of the search replaces this pairing and leaves the
    // enumerator as chosen above.
    auto serial_search = given_or(std::move(overrides.serial_search), [&] {
        return telemetry::SerialSystem{paths, serial_ports};
    });
    // The environment is read through from_env only if no settings were handed in, so a caller
    // that supplies them does not depend on the process environment.
    auto ota_settings = given_or(std::move(overrides.ota_settings), [&] { return ota::OtaSettings::from_env(paths); });
    auto backup_settings = given_or(std::move(overrides.backup_settings), backup::BackupSettings::from_env);
    auto probe_targets = given_or(std::move(overrides.internet_probe_targets), [] {
        return std::vector<device::ProbeTarget>(std::begin(device::kInternetProbeTargets),
                                                std::end(device::kInternetProbeTargets));
    });
    // Comes before the update service and the report passes, which both take parts of it.
    auto telemetry = std::make_shared<telemetry::TelemetryService>(clock, std::move(serial_search));
    // A reference into the telemetry object, not a copy. Moving the shared pointer in the return
    // leaves the object where it is, so the reference given to the update service stays valid
    // while that object lives.
    const auto& arm_state = telemetry->cells().arm_state;
    auto updates = std::make_shared<ota::OtaService>(std::move(ota_settings), clock, arm_state, *app_log);
    auto vpn_applier = std::make_shared<vpn::VpnApplier>(vpn::VpnHelpers(paths), clock);
    // Built from the applier's helpers, so the applier has to exist first and its pointer must not
    // have been moved yet.
    auto vpn_status = std::make_shared<vpn::StatusPass>(vpn_applier->helpers());
    auto camera_service = std::make_shared<camera::CameraService>(clock, paths);
    auto alerts = std::make_shared<system::AlertHistory>();
    auto throttle_first_seen = std::make_shared<system::ThrottleFirstSeen>();
    auto host_probes = std::make_shared<system::HostProbes>(paths, "/proc", config->data_dir, clock);
    auto dish_status = std::make_shared<starlink::DishStatusCache>();
    // The sources are named by dereferencing the pointers made above, so the status reports look
    // at the same objects as the routes do. Creating a second dish cache or alert history for them
    // would split the state.
    auto report_passes = std::make_shared<system::ReportPasses>(system::ReportSources{
        .probes = *host_probes,
        .telemetry = *telemetry,
        .camera = *camera_service,
        .dish_status = *dish_status,
        .alert_history = *alerts,
        .throttle_first_seen = *throttle_first_seen,
        .database = *database,
        .data_dir = config->data_dir,
        .paths = paths,
        .clock = clock,
    });
    // Takes the logger here because the app_log pointer is moved away in the return.
    auto account_failures = std::make_shared<auth::AccountFailureBudget>(clock, *app_log);
    auto flights = std::make_shared<telemetry::FlightCache>(*database);
    auto backups =
        std::make_shared<backup::BackupScheduler>(config->data_dir, *database, std::move(backup_settings), clock);
    // The config pointer is copied and not moved, as the next member still reads the signing
    // secret through it. Initialisers run in the order written, so an expression that uses a moved
    // pointer must not come after the move. The secret gets a shared object of its own, which
    // handlers can hold without the whole configuration.
    return {
        .clock = clock,
        .paths = paths,
        .config = config,
        .jwt_secret = std::make_shared<const JwtSecret>(config->jwt_secret),
        .database = std::move(database),
        .app_log = std::move(app_log),
        .camera = std::move(camera_service),
        .telemetry = std::move(telemetry),
        .flights = std::move(flights),
        .ota = std::move(updates),
        .backups = std::move(backups),
        .alerts = std::move(alerts),
        .throttle_first_seen = std::move(throttle_first_seen),
        .load_history = std::make_shared<system::LoadHistory>(),
        .host_probes = std::move(host_probes),
        .net_shape = std::make_shared<network::NetShapeState>(network::NetShapeHelper(paths)),
        .ddns_settings = {},
        .ddns_times = std::make_shared<ddns::UpdateTimes>(),
        .vpn = std::move(vpn_applier),
        .serial_ports = std::move(serial_ports),
        .internet_probe = std::make_shared<device::InternetProbe>(std::move(probe_targets)),
        .password_failures = std::make_shared<auth::FailureLimiter>(clock),
        .session_sockets = std::make_shared<auth::SessionSockets>(),
        .account_failures = std::move(account_failures),
        .password_checks = std::make_shared<auth::PasswordChecks>(),
        .logo_changes = std::make_shared<branding::ChangeRateLimiter>(clock),
        .rpicam_listing = std::make_shared<camera::RpicamListingPass>(clock),
        .dish_status = std::move(dish_status),
        .vpn_status = std::move(vpn_status),
        .report_passes = std::move(report_passes),
    };
}

// Gathers the parts the system routes use. The pointers are dereferenced without a check, so the
// services named here must all be set. The failure limiter is the same one that the login, backup
// and update routes use.
api::SystemRoutes system_routes(const Services& services) {
    return {.probes = *services.host_probes,
            .load_history = *services.load_history,
            .backups = *services.backups,
            .database = *services.database,
            .paths = services.paths,
            .telemetry = *services.telemetry,
            .camera = *services.camera,
            .app_log = *services.app_log,
            .failures = *services.password_failures,
            .clock = services.clock,
            .alert_history = *services.alerts,
            .reports = *services.report_passes};
}

// The optional networks are used twice: copied for the login routes and moved into the gate at the
// end. The returned application does not own the services, so the caller keeps them alive beside
// it.
std::shared_ptr<http::Application> build_app(const Services& services,
                                             std::optional<middleware::TrustedNetworks> trusted_networks) {
    const auto& config = *services.config;
    // Decided once while the application is built. A web directory that appears beside the binary
    // later is not picked up until the next start.
    const auto web_dir = served_web_dir(config);
    // A missing video file gets an empty 404 and not the web interface's page, which a player
    // could not use. No index file is set for this directory.
    const http::Handler hls_files = http::StaticFiles({
        .mount = "/hls",
        .directory = config.hls_dir,
        .index_file = std::nullopt,
        .not_found = [](http::Request&) { return http::Response::empty(404); },
        .never_opened = database_files(services.database->path()),
    });
    // A path with no file behind it is answered from index.html, so that an address handled inside
    // the web interface also works when it is loaded directly. The index path is copied into the
    // lambda, which outlives this function.
    http::StaticFiles web_files({
        .mount = "",
        .directory = web_dir,
        .index_file = "index.html",
        .not_found = [index = web_dir / "index.html"](http::Request&) { return http::spa_fallback(index); },
        .never_opened = database_files(services.database->path()),
    });
    // An API path that no route takes is a missing resource whatever the method, never a page of
    // the web interface (a path routed for other methods answers 405 in the router).
    auto web_or_missing_api = [web_files = std::move(web_files)](http::Request& request) {
        // The slash at the end matters: "/api/nope" is answered as not found, while "/apiary"
        // still goes to the web files. Without this test a mistyped API path would get the web
        // interface's page.
        if (request.path.starts_with("/api/")) throw AppError::not_found("Not found");
        return web_files(request);
    };
    // Gives the router its two handlers for files: the video files, which need a stream grant, and
    // the web interface, which is public so that it loads without a session. The secret is
    // captured as a shared pointer, so the video handler keeps it alive by itself.
    http::Router router({[hls_files, secret = services.jwt_secret](http::Request& request) {
                             return middleware::serve_hls(request, hls_files, *secret);
                         },
                         http::stream_access(http::StreamGrant::kHlsFiles)},
                        {std::move(web_or_missing_api), http::kPublic, true});
    // Captures the router by reference, so it must not be called after the router is moved into
    // the application below. The handler's parameter type has to match the routes struct, so
    // pairing a handler with another family's struct does not compile. A route that names no body
    // limit gets the default.
    const auto route = [&router](std::string method, std::string_view pattern, http::RouteAccess access,
                                 const auto& routes, auto handler, std::size_t body_limit = http::kDefaultBodyLimit) {
        add_route(router, std::move(method), pattern, access, routes, handler, body_limit);
    };

    // Both onboarding routes are public, the one that completes it included, so they are reached
    // without a session.
    const api::OnboardingRoutes onboarding{
        .database = *services.database, .internet_probe = *services.internet_probe, .paths = services.paths};
    route("GET", "/api/onboarding/status", http::kPublic, onboarding, api::onboarding_status);
    route("POST", "/api/onboarding/complete", http::kPublic, onboarding, api::complete_onboarding);

    const api::VariantRoutes variant{.database = *services.database};
    route("GET", "/api/variant", http::kPublic, variant, api::get_variant);
    route("GET", "/api/sim-mode", http::kPublic, variant, api::get_sim_mode);

    // The failure limiter is shared by several families. Keys such as "ota-check:" and "restore:"
    // keep their counts apart, so a new user of the table needs a prefix of its own.
    const api::UpdatesRoutes updates{.ota = *services.ota,
                                     .failures = *services.password_failures,
                                     .database = *services.database,
                                     .app_log = *services.app_log,
                                     .clock = services.clock};
    route("GET", "/api/ota/status", http::kSession, updates, api::ota_status);
    route("POST", "/api/ota/check-now", http::kAdmin, updates, api::ota_check_now);

    const api::BrandingRoutes branding{.data_dir = config.data_dir,
                                       .app_log = *services.app_log,
                                       .logo_changes = *services.logo_changes,
                                       .clock = services.clock};
    route("GET", "/api/branding", http::kSession, branding, api::get_branding);
    route("GET", "/api/branding/logo", http::kSession, branding, api::get_logo);
    // The one route here with its own body limit, because an uploaded image does not follow the
    // limit for ordinary requests.
    route("POST", "/api/branding/logo", http::kAdmin, branding, api::upload_logo, http::kLogoBodyLimit);
    route("DELETE", "/api/branding/logo", http::kAdmin, branding, api::reset_logo);
    // The logo resource answers its own 405 for methods it does not take.
    router.allow_only("/api/branding/logo", {"GET", "POST", "DELETE"});

    // The given networks are copied, not moved, because the gate takes the original at the end of
    // this function. Without them the login routes read the environment here, and the gate
    // receives the empty optional.
    const api::AuthRoutes auth{
        .database = *services.database,
        .app_log = *services.app_log,
        .jwt_secret = *services.jwt_secret,
        .password_failures = *services.password_failures,
        .account_failures = *services.account_failures,
        .password_checks = *services.password_checks,
        .trusted_networks = trusted_networks ? *trusted_networks : middleware::TrustedNetworks::from_env(),
        .clock = services.clock,
        .sessions = {*services.database, *services.session_sockets}};
    route("POST", "/api/auth/login", http::kPublic.exempt(), auth, api::login);
    route("PUT", "/api/auth/password", http::kSession.exempt(), auth, api::change_password);
    route("POST", "/api/auth/logout", http::kSession, auth, api::logout);
    route("POST", "/api/auth/refresh", http::kSession, auth, api::refresh);
    route("GET", "/api/auth/users", http::kAdmin, auth, api::list_users);
    route("POST", "/api/auth/users", http::kAdmin, auth, api::create_user);
    route("DELETE", "/api/auth/users/{id}", http::kAdmin, auth, api::delete_user);
    route("GET", "/api/auth/totp/status", http::kSession, auth, api::totp_status);
    route("POST", "/api/auth/totp/setup", http::kSession, auth, api::totp_setup);
    route("POST", "/api/auth/totp/enable", http::kSession, auth, api::totp_enable);
    route("POST", "/api/auth/totp/disable", http::kSession, auth, api::totp_disable);

    // The server_ports function collects the ports at the time of each call, since telemetry's UDP
    // ports can differ from those at start. It holds references to the configuration, the
    // telemetry service and the camera's mirror, so these must outlive it.
    const api::CameraRoutes camera{
        .jwt_secret = *services.jwt_secret,
        .clock = services.clock,
        .camera = *services.camera,
        .database = *services.database,
        .app_log = *services.app_log,
        .paths = services.paths,
        .failures = *services.password_failures,
        .rpicam_listing = *services.rpicam_listing,
        .server_ports = [&config, &telemetry = *services.telemetry, &mirror = services.camera->rtp_mirror()] {
            // Adds the HTTP port and the mirror's RTP port to telemetry's list, so the result
            // covers the ports of all three.
            auto ports = telemetry.udp_ports();
            ports.push_back(config.port);
            ports.push_back(mirror.rtp_port());
            return ports;
        }};
    // In this family sessions mostly read and administrators change, but the method alone does not
    // decide. The pipeline string, rescan, client address, recording download and still image are
    // GETs for administrators, while the stream token, video probe and WebRTC offer are POSTs open
    // to a session. Check the level of each route when adding one.
    route("GET", "/api/camera/config", http::kSession, camera, api::get_camera_config);
    route("PUT", "/api/camera/config", http::kAdmin, camera, api::update_camera_config);
    route("POST", "/api/camera/reset-defaults", http::kAdmin, camera, api::reset_camera_defaults);
    route("GET", "/api/camera/rtsp-sources", http::kSession, camera, api::list_rtsp_sources);
    route("POST", "/api/camera/rtsp-probe", http::kAdmin, camera, api::probe_rtsp);
    route("POST", "/api/camera/start", http::kAdmin, camera, api::start_camera);
    route("POST", "/api/camera/stop", http::kAdmin, camera, api::stop_camera);
    route("POST", "/api/camera/restart", http::kAdmin, camera, api::restart_camera);
    route("POST", "/api/camera/reset-restart-count", http::kAdmin, camera, api::reset_restart_count);
    route("POST", "/api/camera/hls-cleanup", http::kAdmin, camera, api::hls_cleanup);
    route("GET", "/api/camera/status", http::kSession, camera, api::camera_status);
    route("GET", "/api/camera/stats", http::kSession, camera, api::camera_stats);
    route("POST", "/api/camera/hls-token", http::kSession, camera, api::hls_token);
    route("GET", "/api/camera/stream.sdp", http::kSession, camera, api::stream_sdp);
    route("GET", "/api/camera/pipeline-string", http::kAdmin, camera, api::pipeline_string);
    route("GET", "/api/camera/info", http::kSession, camera, api::camera_info);
    route("GET", "/api/camera/rescan", http::kAdmin, camera, api::camera_rescan);
    route("POST", "/api/camera/video-probe", http::kSession, camera, api::video_probe);
    route("GET", "/api/camera/client-ip", http::kAdmin, camera, api::client_ip);
    route("POST", "/api/camera/sensor-overlay", http::kAdmin, camera, api::set_sensor_overlay);
    route("POST", "/api/camera/reprobe", http::kAdmin, camera, api::reprobe_camera);
    route("POST", "/api/camera/recording/start", http::kAdmin, camera, api::start_recording);
    route("POST", "/api/camera/recording/stop", http::kAdmin, camera, api::stop_recording);
    route("GET", "/api/camera/recordings", http::kSession, camera, api::list_recordings);
    // Does not clash with the {filename} routes below, which take GET and DELETE. A POST on that
    // pattern would also match the name "prune".
    route("POST", "/api/camera/recordings/prune", http::kAdmin, camera, api::prune_recordings);
    // The full recording is for administrators, while its thumbnail on the next line is open to
    // any session.
    route("GET", "/api/camera/recordings/{filename}", http::kAdmin, camera, api::download_recording);
    route("GET", "/api/camera/recordings/{filename}/thumbnail", http::kSession, camera, api::recording_thumbnail);
    route("DELETE", "/api/camera/recordings/{filename}", http::kAdmin, camera, api::delete_recording);
    route("GET", "/api/camera/snapshots", http::kSession, camera, api::list_snapshots);
    route("POST", "/api/camera/snapshots/prune", http::kAdmin, camera, api::prune_snapshots);
    route("GET", "/api/camera/snapshots/{filename}", http::kSession, camera, api::download_snapshot);
    route("DELETE", "/api/camera/snapshots/{filename}", http::kAdmin, camera, api::delete_snapshot);
    route("POST", "/api/camera/webrtc-offer", http::kSession, camera, api::webrtc_offer);
    // The two preview routes, motion JPEG and WebSocket, share one stream grant, so access given
    // for one covers the other.
    route("GET", "/api/camera/preview.mjpg", http::stream_access(http::StreamGrant::kLegacyPreview), camera,
          api::preview_mjpg);
    route("GET", "/api/camera/preview.ws", http::stream_access(http::StreamGrant::kLegacyPreview), camera,
          api::preview_ws);
    route("GET", "/api/camera/snapshot.jpg", http::kAdmin, camera, api::snapshot_jpg);
    route("POST", "/api/camera/force-keyframe", http::kAdmin, camera, api::force_keyframe);

    // The session sockets are the same object that the login routes get, so both families work on
    // one set of open sockets.
    const api::TelemetryRoutes telemetry{.jwt_secret = *services.jwt_secret,
                                         .app_log = *services.app_log,
                                         .paths = services.paths,
                                         .serial_ports = *services.serial_ports,
                                         .clock = services.clock,
                                         .database = *services.database,
                                         .telemetry = *services.telemetry,
                                         .flights = *services.flights,
                                         .sockets = *services.session_sockets};
    // The token is for administrators, and the socket on the next route is guarded by its own
    // stream grant instead of the ordinary session level.
    route("POST", "/api/telemetry/ws-token", http::kAdmin, telemetry, api::ws_token);
    route("GET", "/api/telemetry/mavlink.ws", http::stream_access(http::StreamGrant::kMavlinkSocket), telemetry,
          api::mavlink_ws);
    route("GET", "/api/telemetry/ports", http::kSession, telemetry, api::serial_ports);
    // The flight list, its notes and the export are for administrators, although the live views
    // further down are open to each session.
    route("GET", "/api/telemetry/flights", http::kAdmin, telemetry, api::list_flights);
    route("PUT", "/api/telemetry/flights/{start_ts}/note", http::kAdmin, telemetry, api::set_flight_note);
    route("GET", "/api/telemetry/export", http::kAdmin, telemetry, api::export_telemetry);
    route("GET", "/api/telemetry/config", http::kSession, telemetry, api::get_telemetry_config);
    route("PUT", "/api/telemetry/config", http::kAdmin, telemetry, api::update_telemetry_config);
    route("POST", "/api/telemetry/start", http::kAdmin, telemetry, api::start_telemetry);
    route("POST", "/api/telemetry/stop", http::kAdmin, telemetry, api::stop_telemetry);
    route("POST", "/api/telemetry/home", http::kAdmin, telemetry, api::set_home);
    route("GET", "/api/telemetry/endpoints", http::kSession, telemetry, api::list_endpoints);
    route("POST", "/api/telemetry/endpoints", http::kAdmin, telemetry, api::create_endpoint);
    route("DELETE", "/api/telemetry/endpoints/{id}", http::kAdmin, telemetry, api::delete_endpoint);
    // Literal and placeholder paths live side by side here: "probe" is a POST, while the bare {id}
    // pattern takes only DELETE, and the test route has a further segment.
    route("POST", "/api/telemetry/endpoints/probe", http::kAdmin, telemetry, api::probe_endpoint);
    route("POST", "/api/telemetry/endpoints/{id}/test", http::kAdmin, telemetry, api::test_stored_endpoint);
    route("PATCH", "/api/telemetry/endpoints/{id}/enabled", http::kAdmin, telemetry, api::set_endpoint_enabled);
    route("GET", "/api/telemetry/status", http::kSession, telemetry, api::get_telemetry_status);
    route("GET", "/api/telemetry/fc-firmware", http::kSession, telemetry, api::get_fc_firmware);
    route("GET", "/api/telemetry/position", http::kSession, telemetry, api::get_position);
    route("GET", "/api/telemetry/messages", http::kSession, telemetry, api::get_messages);
    route("GET", "/api/telemetry/msg-rates", http::kSession, telemetry, api::get_msg_rates);
    route("GET", "/api/telemetry/arm-stats", http::kSession, telemetry, api::get_arm_stats);
    route("GET", "/api/telemetry/radio-status", http::kSession, telemetry, api::get_radio_status);
    route("GET", "/api/telemetry/live", http::kSession, telemetry, api::get_live);
    route("POST", "/api/telemetry/fc-logs/refresh", http::kAdmin, telemetry, api::refresh_fc_logs);

    // The directory is made from the configured data directory and copied into each backup route.
    // Camera and telemetry are here because a restore stops them, so this family acts on the same
    // running services as their own routes.
    const api::BackupRoutes backup{.database = *services.database,
                                   .app_log = *services.app_log,
                                   .scheduler = *services.backups,
                                   .camera = *services.camera,
                                   .telemetry = *services.telemetry,
                                   .failures = *services.password_failures,
                                   .backups_dir = config.data_dir / "backups",
                                   .sessions = {*services.database, *services.session_sockets}};
    route("POST", "/api/backup/create", http::kAdmin, backup, api::create_backup);
    route("GET", "/api/backup/list", http::kAdmin, backup, api::list_backups);
    // The handler reads the parameter by the name between the braces, so a renamed placeholder has
    // to be renamed in download_backup too.
    route("GET", "/api/backup/download/{filename}", http::kAdmin, backup, api::download_backup);
    // The one backup route a session without the admin role can use; its handler makes no role
    // check of its own.
    route("GET", "/api/backup/schedule-status", http::kSession, backup, api::backup_schedule_status);
    route("POST", "/api/backup/restore", http::kAdmin, backup, api::restore_backup);
    const api::DishRoutes dish{.dish_status = *services.dish_status, .clock = services.clock};
    route("GET", "/api/network/starlink/status", http::kAdmin, dish, api::starlink_status);
    // In the network family only the stored configuration is open to ordinary sessions. Reading
    // the Wi-Fi status or the traffic shape needs the admin role, as changing them does.
    const api::NetworkRoutes network{.database = *services.database,
                                     .app_log = *services.app_log,
                                     .clock = services.clock,
                                     .ddns_settings = services.ddns_settings,
                                     .ddns_times = *services.ddns_times,
                                     .wifi = network::WifiHelper(services.paths),
                                     .net_shape = *services.net_shape,
                                     .failures = *services.password_failures};
    route("GET", "/api/network/config", http::kSession, network, api::get_network_config);
    route("PUT", "/api/network/config", http::kAdmin, network, api::update_network_config);
    route("POST", "/api/network/ddns/update", http::kAdmin, network, api::trigger_ddns_update);
    route("GET", "/api/network/wifi/status", http::kAdmin, network, api::wifi_status);
    route("POST", "/api/network/wifi/scan", http::kAdmin, network, api::wifi_scan);
    route("POST", "/api/network/wifi/connect", http::kAdmin, network, api::wifi_connect);
    route("POST", "/api/network/wifi/disconnect", http::kAdmin, network, api::wifi_disconnect);
    route("POST", "/api/network/wifi/radio", http::kAdmin, network, api::wifi_radio);
    route("GET", "/api/network/shape", http::kAdmin, network, api::get_net_shape);
    route("PUT", "/api/network/shape", http::kAdmin, network, api::apply_net_shape);
    route("DELETE", "/api/network/shape", http::kAdmin, network, api::clear_net_shape);

    // The applier and the status pass work with the same helpers, since build_services made the
    // second from the first.
    const api::VpnRoutes vpn{.database = *services.database,
                             .app_log = *services.app_log,
                             .applier = *services.vpn,
                             .status = *services.vpn_status};
    route("GET", "/api/vpn/config", http::kSession, vpn, api::get_vpn_config);
    route("PUT", "/api/vpn/config", http::kAdmin, vpn, api::update_vpn_config);
    route("GET", "/api/vpn/status", http::kSession, vpn, api::get_vpn_status);

    // Built by the separate function above, so the list of parts for the system routes is kept in
    // one place.
    const auto system = system_routes(services);
    // Health and version are public, so a monitor can ask for them without logging in. They carry
    // the same exemption mark as the login and password routes.
    route("GET", "/api/health", http::kPublic.exempt(), system, api::get_health);
    route("GET", "/api/version", http::kPublic.exempt(), system, api::get_version);
    route("GET", "/api/system/info", http::kSession, system, api::get_system_info);
    route("GET", "/api/system/load-history", http::kSession, system, api::get_load_history);
    route("GET", "/api/system/power-status", http::kSession, system, api::get_power_status);
    route("GET", "/api/system/acceleration", http::kSession, system, api::get_acceleration);

    route("GET", "/api/system/setup-checklist", http::kSession, system, api::get_setup_checklist);
    route("GET", "/api/system/logs", http::kAdmin, system, api::get_app_logs);
    route("GET", "/api/system/audit-log", http::kAdmin, system, api::get_audit_log);
    route("GET", "/api/system/services", http::kAdmin, system, api::list_system_services);
    // The unit name and, on the next route, the power action come from the path, so the handlers
    // receive text chosen by the caller.
    route("POST", "/api/system/services/{name}/restart", http::kAdmin, system, api::restart_system_service);
    route("POST", "/api/system/power/{action}", http::kAdmin, system, api::run_power_action);
    route("GET", "/api/system/support-bundle", http::kAdmin, system, api::get_support_bundle);
    route("GET", "/api/system/ssh-keys", http::kAdmin, system, api::list_ssh_keys);
    route("POST", "/api/system/ssh-keys", http::kAdmin, system, api::add_ssh_key);
    route("DELETE", "/api/system/ssh-keys/{fingerprint}", http::kAdmin, system, api::remove_ssh_key);
    route("POST", "/api/system/speedtest", http::kAdmin, system, api::run_speed_test);
    // Current alerts and their history can be read by each session; clearing the history is for
    // administrators.
    route("GET", "/api/system/alerts", http::kSession, system, api::get_alerts);
    route("GET", "/api/system/alerts/history", http::kSession, system, api::get_alert_history);
    route("DELETE", "/api/system/alerts/history", http::kAdmin, system, api::clear_alert_history);

    // The router moves into the application here, so the local one and the route helper that
    // refers to it must not be used from this point on.
    auto app = std::make_shared<http::Application>(std::move(router));
    // The calls below add the layers one after another, and their order is part of the behaviour.
    // Error answering is added before the gate because the gate and the handlers report failures
    // by throwing.
    app->use(http::Cors{});
    app->use(http::SecurityHeaders(BRIX_MAP_TILE_SOURCES));
    app->use(http::AccessLog{});
    app->use(http::answer_errors);
    // The router's address is taken from the application and not from the moved local, so this has
    // to follow the construction above. It is a plain pointer: a shared pointer to the application
    // held in its own middleware would keep it alive for good. The trusted networks are moved
    // here, their last use in this function.
    app->use([context = middleware::GateContext{services.jwt_secret, services.database, std::move(trusted_networks),
                                                &app->router()}](http::Request& request, const http::Handler& next) {
        return middleware::authenticate(request, next, context);
    });
    return app;
}

}  // namespace brix
