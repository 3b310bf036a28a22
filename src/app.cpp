#include "app.hpp"

#include "api/auth_session.hpp"
#include "api/auth_totp.hpp"
#include "api/auth_users.hpp"
#include "api/branding.hpp"
#include "api/camera_boot.hpp"
#include "api/camera_config.hpp"
#include "api/camera_control.hpp"
#include "api/camera_diagnostics.hpp"
#include "api/camera_info.hpp"
#include "api/camera_preview.hpp"
#include "api/camera_recordings.hpp"
#include "api/camera_rtsp_probe.hpp"
#include "api/camera_rtsp_sources.hpp"
#include "api/camera_snapshots.hpp"
#include "api/camera_status.hpp"
#include "api/camera_stream.hpp"
#include "api/camera_tokens.hpp"
#include "api/onboarding.hpp"
#include "api/system/routes.hpp"
#include "api/telemetry_control.hpp"
#include "api/telemetry_endpoints.hpp"
#include "api/telemetry_fc_logs.hpp"
#include "api/telemetry_flights.hpp"
#include "api/telemetry_home.hpp"
#include "api/telemetry_ports.hpp"
#include "api/telemetry_relay.hpp"
#include "api/telemetry_tokens.hpp"
#include "api/telemetry_views.hpp"
#include "api/variant.hpp"
#include "error/answer_errors.hpp"
#include "http/access_log.hpp"
#include "http/body_reader.hpp"
#include "http/cors.hpp"
#include "http/security_headers.hpp"
#include "http/spa_fallback.hpp"
#include "http/static_files.hpp"
#include "middleware/request_gate.hpp"

namespace brix {
namespace {

// Adds a route whose handler takes its family's part of the services, bound in by value (a
// struct of references into the services, which outlive the application).
template <class Routes>
void add_route(http::Router& router, std::string method, std::string_view pattern, const Routes& routes,
               http::Response (*handler)(const http::Request&, const Routes&),
               std::size_t body_limit = http::kDefaultBodyLimit) {
    router.add(
        std::move(method), pattern, [routes, handler](http::Request& request) { return handler(request, routes); },
        body_limit);
}

}  // namespace

std::shared_ptr<http::Application> build_app(const Services& services,
                                             std::optional<middleware::TrustedNetworks> trusted_networks) {
    const auto& config = *services.config;
    const auto web_dir = config.data_dir / "web";
    http::StaticFiles hls_files({
        .mount = "/hls",
        .directory = config.hls_dir,
        .index_file = std::nullopt,
        .not_found = [](http::Request&) { return http::Response::empty(404); },
    });
    http::StaticFiles web_files({
        .mount = "",
        .directory = web_dir,
        .index_file = "index.html",
        .not_found = [index = web_dir / "index.html"](http::Request&) { return http::spa_fallback(index); },
    });
    http::Router router(std::move(hls_files), std::move(web_files));
    const auto route = [&router](std::string method, std::string_view pattern, const auto& routes, auto handler,
                                 std::size_t body_limit = http::kDefaultBodyLimit) {
        add_route(router, std::move(method), pattern, routes, handler, body_limit);
    };

    const api::OnboardingRoutes onboarding{
        .database = *services.database, .internet_probe = *services.internet_probe, .paths = services.paths};
    route("GET", "/api/onboarding/status", onboarding, api::onboarding_status);
    route("POST", "/api/onboarding/complete", onboarding, api::complete_onboarding);

    const api::VariantRoutes variant{.database = *services.database};
    route("GET", "/api/variant", variant, api::get_variant);
    route("GET", "/api/sim-mode", variant, api::get_sim_mode);

    const api::BrandingRoutes branding{.data_dir = config.data_dir,
                                       .app_log = *services.app_log,
                                       .logo_changes = *services.logo_changes,
                                       .clock = services.clock};
    route("GET", "/api/branding", branding, api::get_branding);
    route("GET", "/api/branding/logo", branding, api::get_logo);
    route("POST", "/api/branding/logo", branding, api::upload_logo, http::kLogoBodyLimit);
    route("DELETE", "/api/branding/logo", branding, api::reset_logo);
    // The logo resource answers its own 405 for methods it does not take.
    router.allow_only("/api/branding/logo", {"GET", "POST", "DELETE"});

    const api::AuthRoutes auth{.database = *services.database,
                               .app_log = *services.app_log,
                               .jwt_secret = *services.jwt_secret,
                               .password_failures = *services.password_failures,
                               .clock = services.clock};
    route("POST", "/api/auth/login", auth, api::login);
    route("PUT", "/api/auth/password", auth, api::change_password);
    route("POST", "/api/auth/logout", auth, api::logout);
    route("POST", "/api/auth/refresh", auth, api::refresh);
    route("GET", "/api/auth/users", auth, api::list_users);
    route("POST", "/api/auth/users", auth, api::create_user);
    route("DELETE", "/api/auth/users/{id}", auth, api::delete_user);
    route("GET", "/api/auth/totp/status", auth, api::totp_status);
    route("POST", "/api/auth/totp/setup", auth, api::totp_setup);
    route("POST", "/api/auth/totp/enable", auth, api::totp_enable);
    route("POST", "/api/auth/totp/disable", auth, api::totp_disable);

    const api::CameraRoutes camera{.jwt_secret = *services.jwt_secret,
                                   .clock = services.clock,
                                   .camera = *services.camera,
                                   .database = *services.database,
                                   .app_log = *services.app_log,
                                   .paths = services.paths,
                                   .failures = *services.password_failures,
                                   .rpicam_listing = *services.rpicam_listing};
    route("GET", "/api/camera/config", camera, api::get_camera_config);
    route("PUT", "/api/camera/config", camera, api::update_camera_config);
    route("POST", "/api/camera/reset-defaults", camera, api::reset_camera_defaults);
    route("GET", "/api/camera/rtsp-sources", camera, api::list_rtsp_sources);
    route("POST", "/api/camera/rtsp-probe", camera, api::probe_rtsp);
    route("POST", "/api/camera/start", camera, api::start_camera);
    route("POST", "/api/camera/stop", camera, api::stop_camera);
    route("POST", "/api/camera/restart", camera, api::restart_camera);
    route("POST", "/api/camera/reset-restart-count", camera, api::reset_restart_count);
    route("POST", "/api/camera/hls-cleanup", camera, api::hls_cleanup);
    route("GET", "/api/camera/status", camera, api::camera_status);
    route("GET", "/api/camera/stats", camera, api::camera_stats);
    route("POST", "/api/camera/hls-token", camera, api::hls_token);
    route("GET", "/api/camera/stream.sdp", camera, api::stream_sdp);
    route("GET", "/api/camera/pipeline-string", camera, api::pipeline_string);
    route("GET", "/api/camera/info", camera, api::camera_info);
    route("GET", "/api/camera/rescan", camera, api::camera_rescan);
    route("POST", "/api/camera/video-probe", camera, api::video_probe);
    route("GET", "/api/camera/client-ip", camera, api::client_ip);
    route("POST", "/api/camera/sensor-overlay", camera, api::set_sensor_overlay);
    route("POST", "/api/camera/reprobe", camera, api::reprobe_camera);
    route("POST", "/api/camera/recording/start", camera, api::start_recording);
    route("POST", "/api/camera/recording/stop", camera, api::stop_recording);
    route("GET", "/api/camera/recordings", camera, api::list_recordings);
    route("POST", "/api/camera/recordings/prune", camera, api::prune_recordings);
    route("GET", "/api/camera/recordings/{filename}", camera, api::download_recording);
    route("GET", "/api/camera/recordings/{filename}/thumbnail", camera, api::recording_thumbnail);
    route("DELETE", "/api/camera/recordings/{filename}", camera, api::delete_recording);
    route("GET", "/api/camera/snapshots", camera, api::list_snapshots);
    route("POST", "/api/camera/snapshots/prune", camera, api::prune_snapshots);
    route("GET", "/api/camera/snapshots/{filename}", camera, api::download_snapshot);
    route("DELETE", "/api/camera/snapshots/{filename}", camera, api::delete_snapshot);
    route("POST", "/api/camera/webrtc-offer", camera, api::webrtc_offer);
    route("GET", "/api/camera/preview.mjpg", camera, api::preview_mjpg);
    route("GET", "/api/camera/preview.ws", camera, api::preview_ws);
    route("GET", "/api/camera/snapshot.jpg", camera, api::snapshot_jpg);
    route("POST", "/api/camera/force-keyframe", camera, api::force_keyframe);

    const api::TelemetryRoutes telemetry{.jwt_secret = *services.jwt_secret,
                                         .app_log = *services.app_log,
                                         .paths = services.paths,
                                         .serial_ports = *services.serial_ports,
                                         .clock = services.clock,
                                         .database = *services.database,
                                         .telemetry = *services.telemetry};
    route("POST", "/api/telemetry/ws-token", telemetry, api::ws_token);
    route("GET", "/api/telemetry/mavlink.ws", telemetry, api::mavlink_ws);
    route("GET", "/api/telemetry/ports", telemetry, api::serial_ports);
    route("GET", "/api/telemetry/flights", telemetry, api::list_flights);
    route("PUT", "/api/telemetry/flights/{start_ts}/note", telemetry, api::set_flight_note);
    route("GET", "/api/telemetry/export", telemetry, api::export_telemetry);
    route("GET", "/api/telemetry/config", telemetry, api::get_telemetry_config);
    route("PUT", "/api/telemetry/config", telemetry, api::update_telemetry_config);
    route("POST", "/api/telemetry/start", telemetry, api::start_telemetry);
    route("POST", "/api/telemetry/stop", telemetry, api::stop_telemetry);
    route("POST", "/api/telemetry/home", telemetry, api::set_home);
    route("GET", "/api/telemetry/endpoints", telemetry, api::list_endpoints);
    route("POST", "/api/telemetry/endpoints", telemetry, api::create_endpoint);
    route("DELETE", "/api/telemetry/endpoints/{id}", telemetry, api::delete_endpoint);
    route("POST", "/api/telemetry/endpoints/probe", telemetry, api::probe_endpoint);
    route("POST", "/api/telemetry/endpoints/{id}/test", telemetry, api::test_stored_endpoint);
    route("PATCH", "/api/telemetry/endpoints/{id}/enabled", telemetry, api::set_endpoint_enabled);
    route("GET", "/api/telemetry/status", telemetry, api::get_telemetry_status);
    route("GET", "/api/telemetry/fc-firmware", telemetry, api::get_fc_firmware);
    route("GET", "/api/telemetry/position", telemetry, api::get_position);
    route("GET", "/api/telemetry/messages", telemetry, api::get_messages);
    route("GET", "/api/telemetry/msg-rates", telemetry, api::get_msg_rates);
    route("GET", "/api/telemetry/arm-stats", telemetry, api::get_arm_stats);
    route("GET", "/api/telemetry/radio-status", telemetry, api::get_radio_status);
    route("GET", "/api/telemetry/live", telemetry, api::get_live);
    route("POST", "/api/telemetry/fc-logs/refresh", telemetry, api::refresh_fc_logs);

    const api::SystemRoutes system{.probes = *services.host_probes,
                                   .load_history = *services.load_history,
                                   .backups = *services.backups,
                                   .database = *services.database,
                                   .paths = services.paths};
    route("GET", "/api/health", system, api::get_health);
    route("GET", "/api/version", system, api::get_version);
    route("GET", "/api/system/info", system, api::get_system_info);
    route("GET", "/api/system/load-history", system, api::get_load_history);
    route("GET", "/api/system/power-status", system, api::get_power_status);
    route("GET", "/api/system/acceleration", system, api::get_acceleration);

    auto app = std::make_shared<http::Application>(std::move(router));
    app->use(http::Cors{});
    app->use(http::SecurityHeaders(BRIX_MAP_TILE_SOURCES));
    app->use(http::AccessLog{});
    app->use(answer_errors);
    app->use([context = middleware::GateContext{services.jwt_secret, services.database, std::move(trusted_networks)}](
                 http::Request& request, const http::Handler& next) {
        return middleware::authenticate(request, next, context);
    });
    return app;
}

}  // namespace brix
