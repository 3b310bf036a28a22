#include "app.hpp"

#include "api/auth_session.hpp"
#include "api/auth_totp.hpp"
#include "api/auth_users.hpp"
#include "api/branding.hpp"
#include "api/camera_tokens.hpp"
#include "api/onboarding.hpp"
#include "api/telemetry_ports.hpp"
#include "api/telemetry_tokens.hpp"
#include "api/variant.hpp"
#include "http/access_log.hpp"
#include "http/body_reader.hpp"
#include "http/cors.hpp"
#include "http/security_headers.hpp"
#include "http/spa_fallback.hpp"
#include "http/static_files.hpp"
#include "middleware/request_gate.hpp"

namespace brix {
namespace {

// A route's handler with the shared state bound in; the state lives as long as the application.
template <class StateHandler>
http::Handler with_state(std::shared_ptr<const AppState> state, StateHandler handler) {
    return [state = std::move(state), handler](http::Request& request) { return handler(request, *state); };
}

}  // namespace

std::shared_ptr<http::Application> build_app(const AppState& state,
                                             std::optional<middleware::TrustedNetworks> trusted_networks) {
    const auto& config = *state.config;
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
    const auto shared = std::make_shared<const AppState>(state);
    const auto route = [&](std::string method, std::string_view pattern, auto handler,
                           std::size_t body_limit = http::kDefaultBodyLimit) {
        router.add(std::move(method), pattern, with_state(shared, handler), body_limit);
    };

    route("GET", "/api/onboarding/status", api::onboarding_status);
    route("POST", "/api/onboarding/complete", api::complete_onboarding);
    route("GET", "/api/variant", api::get_variant);
    route("GET", "/api/sim-mode", api::get_sim_mode);
    route("GET", "/api/branding", api::get_branding);
    route("GET", "/api/branding/logo", api::get_logo);
    route("POST", "/api/branding/logo", api::upload_logo, http::kLogoBodyLimit);
    route("DELETE", "/api/branding/logo", api::reset_logo);

    route("POST", "/api/auth/login", api::login);
    route("PUT", "/api/auth/password", api::change_password);
    route("POST", "/api/auth/logout", api::logout);
    route("POST", "/api/auth/refresh", api::refresh);
    route("GET", "/api/auth/users", api::list_users);
    route("POST", "/api/auth/users", api::create_user);
    route("DELETE", "/api/auth/users/{id}", api::delete_user);
    route("GET", "/api/auth/totp/status", api::totp_status);
    router.add("POST", "/api/auth/totp/setup", api::totp_setup);
    route("POST", "/api/auth/totp/enable",
          [](const http::Request& request, const AppState& s) { return api::totp_enable(request, s); });
    route("POST", "/api/auth/totp/disable", api::totp_disable);
    route("POST", "/api/camera/hls-token", api::hls_token);
    route("POST", "/api/telemetry/ws-token", api::ws_token);
    route("GET", "/api/telemetry/ports", api::serial_ports);

    // The logo resource answers its own 405 for methods it does not take.
    router.allow_only("/api/branding/logo", {"GET", "POST", "DELETE"});


    auto app = std::make_shared<http::Application>(std::move(router));
    app->use(http::Cors{});
    app->use(http::SecurityHeaders(BRIX_MAP_TILE_SOURCES));
    app->use(http::AccessLog{});
    app->use(
        [context = middleware::GateContext{state.jwt_secret, state.database, std::move(trusted_networks)}](
            http::Request& request, const http::Handler& next) {
            return middleware::authenticate(request, next, context);
        });
    return app;
}

}  // namespace brix
