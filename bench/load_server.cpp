// The real application over a given data directory, plus one small JSON route for the load
// benchmark, on a loopback port. Loopback peers are trusted, so the plain JSON run costs no
// database lookup. Prints the port once it listens, then a session token and an HLS stream
// token for the built-in administrator; stops on SIGTERM or SIGINT. The administrator's
// password is ZUB_INITIAL_ADMIN_PASSWORD on a fresh data directory, for the runs that sign in.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app.hpp"
#include "app_log/app_logger.hpp"
#include "auth/initial_admin_password.hpp"
#include "auth/session_token.hpp"
#include "bench_services.hpp"
#include "db/database.hpp"
#include "http/server.hpp"
#include "json/sorted_object.hpp"
#include "middleware/stream_token.hpp"

using namespace brix;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <data-dir>\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto config = std::make_shared<AppConfig>();
    config->data_dir = argv[1];
    config->hls_dir = config->data_dir / "hls";
    auto database = Database::open(config->data_dir / "zub.db",
                                   {.admin_password_hash = auth::initial_admin_password(config->data_dir)});
    if (!database) {
        std::fprintf(stderr, "Error: %s\n", database.error().c_str());
        return 1;
    }
    auto app_log = app_log::AppLogger::start(*database);
    if (!app_log) {
        std::fprintf(stderr, "Error: %s\n", app_log.error().c_str());
        return 1;
    }
    config->jwt_secret = "bench-session-secret-0123456789abcdef";
    const auto secret = std::make_shared<const JwtSecret>(config->jwt_secret);
    const auto admin = bench::admin_claims();
    const auto session = auth::encode_claims(admin, *secret).value();
    const auto stream = middleware::mint_stream_token(*secret, admin.sub, 0, admin.exp, middleware::StreamScope::kHls);

    const auto services = bench::services_over(config, *database, *app_log);
    auto app = build_app(services, middleware::TrustedNetworks::parse("127.0.0.0/8"));
    app->router().add("GET", "/api/bench/json", [](http::Request&) {
        return http::Response::json(200,
                                    json::sorted_object({{"status", "ok"}, {"uptime", 12345}, {"version", "0.1.1"}}));
    });

    http::Server server(app);
    if (auto bound = server.bind("127.0.0.1", 0); !bound) {
        std::fprintf(stderr, "Error: %s\n", bound.error().c_str());
        return 1;
    }
    if (auto watching = server.stop_on_signals(signals); !watching) return 1;
    std::printf("%u\n%s\n%s\n", server.ports().at(0), session.c_str(), stream.c_str());
    std::fflush(stdout);
    return server.run() ? 0 : 1;
}
