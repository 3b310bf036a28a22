#include "app.hpp"

#include "api/camera_tokens.hpp"
#include "api/telemetry_tokens.hpp"
#include "http/access_log.hpp"
#include "http/cors.hpp"
#include "http/security_headers.hpp"
#include "http/spa_fallback.hpp"
#include "http/static_files.hpp"
#include "middleware/request_gate.hpp"

namespace brix {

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

    // The logo resource answers its own 405 for methods it does not take.
    router.allow_only("/api/branding/logo", {"GET", "POST", "DELETE"});

    const auto with_state = [state](http::Response (*handler)(const http::Request&, const AppState&)) {
        return [state, handler](http::Request& request) { return handler(request, state); };
    };
    router.add("POST", "/api/camera/hls-token", with_state(api::hls_token));
    router.add("POST", "/api/telemetry/ws-token", with_state(api::ws_token));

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
