#include "app.hpp"

#include "api/auth_totp.hpp"
#include "api/auth_users.hpp"
#include "http/access_log.hpp"
#include "http/cors.hpp"
#include "http/security_headers.hpp"
#include "http/spa_fallback.hpp"
#include "http/static_files.hpp"

namespace brix {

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

    // Each handler takes the services it needs from its own copy of the state.
    const auto route = [&router, state](std::string method, std::string_view pattern, auto handler) {
        router.add(std::move(method), pattern,
                   [state, handler](http::Request& request) { return handler(request, state); });
    };
    route("GET", "/api/auth/users", api::list_users);
    route("POST", "/api/auth/users", api::create_user);
    route("DELETE", "/api/auth/users/{id}", api::delete_user);
    route("GET", "/api/auth/totp/status", api::totp_status);
    router.add("POST", "/api/auth/totp/setup", api::totp_setup);
    route("POST", "/api/auth/totp/enable",
          [](const http::Request& request, const AppState& s) { return api::totp_enable(request, s); });
    route("POST", "/api/auth/totp/disable", api::totp_disable);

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
