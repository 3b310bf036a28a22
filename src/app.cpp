#include "app.hpp"

#include "api/auth_session.hpp"
#include "api/auth_totp.hpp"
#include "api/auth_users.hpp"
#include "http/access_log.hpp"
#include "http/cors.hpp"
#include "http/security_headers.hpp"
#include "http/spa_fallback.hpp"
#include "http/static_files.hpp"

namespace brix {
namespace {

// A route's handler with the shared services bound to it.
template <class StateHandler>
http::Handler with_state(const AppState& state, StateHandler handler) {
    return [state, handler](http::Request& request) { return handler(request, state); };
}

}  // namespace

std::shared_ptr<http::Application> build_app(const AppState& state) {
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

    router.add("POST", "/api/auth/login", with_state(state, api::login));
    router.add("PUT", "/api/auth/password", with_state(state, api::change_password));
    router.add("POST", "/api/auth/logout", with_state(state, api::logout));
    router.add("POST", "/api/auth/refresh", with_state(state, api::refresh));
    router.add("GET", "/api/auth/users", with_state(state, api::list_users));
    router.add("POST", "/api/auth/users", with_state(state, api::create_user));
    router.add("DELETE", "/api/auth/users/{id}", with_state(state, api::delete_user));
    router.add("GET", "/api/auth/totp/status", with_state(state, api::totp_status));
    router.add("POST", "/api/auth/totp/setup", api::totp_setup);
    router.add("POST", "/api/auth/totp/enable", with_state(state, [](const http::Request& request, const AppState& s) {
                   return api::totp_enable(request, s);
               }));
    router.add("POST", "/api/auth/totp/disable", with_state(state, api::totp_disable));

    // The logo resource answers its own 405 for methods it does not take.
    router.allow_only("/api/branding/logo", {"GET", "POST", "DELETE"});

    auto app = std::make_shared<http::Application>(std::move(router));
    app->use(http::Cors{});
    app->use(http::SecurityHeaders(BRIX_MAP_TILE_SOURCES));
    app->use(http::AccessLog{});
    // The request gate's place: every request passes until the gate is built.
    app->use([](http::Request& request, const http::Handler& next) { return next(request); });
    return app;
}

}  // namespace brix
