// What one small JSON request costs in the server's own code, without the network: the whole
// layer chain of the real application (cross-origin, security headers, access log, gate for a
// trusted peer, router), the handler, and the answer's head, as a pool thread runs them.
#include <benchmark/benchmark.h>

#include "app.hpp"
#include "auth/initial_admin_password.hpp"
#include "bench_services.hpp"
#include "db/database.hpp"
#include "http/response_head.hpp"
#include "json/sorted_object.hpp"

namespace {

using namespace brix;

void BM_JsonRequestThroughTheLayers(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("brix-chain-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto config = std::make_shared<AppConfig>();
    config->data_dir = dir;
    config->hls_dir = dir / "hls";
    config->jwt_secret = "bench-session-secret-0123456789abcdef";
    auto database = Database::open(dir / "zub.db", {.admin_password_hash = auth::initial_admin_password(dir)});
    if (!database) {
        state.SkipWithError(database.error().c_str());
        return;
    }
    const auto services = bench::services_over(config, *database, app_log::AppLogger::start(*database).value());
    auto app = build_app(services, middleware::TrustedNetworks::parse("127.0.0.0/8"));
    app->router().add("GET", "/api/bench/json", [](http::Request&) {
        return http::Response::json(200,
                                    json::sorted_object({{"status", "ok"}, {"uptime", 12345}, {"version", "0.1.1"}}));
    });
    for (auto _ : state) {
        http::Request request;
        request.method = "GET";
        request.target = "/api/bench/json";
        request.path = request.target;
        request.headers.add("Host", "127.0.0.1:8080");
        request.headers.add("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36");
        request.headers.add("Accept", "application/json, text/plain, */*");
        request.peer = "127.0.0.1";
        auto response = app->handle(request);
        auto head = http::response_head(response, {.content_length = 40});
        benchmark::DoNotOptimize(head);
        response.finish(40);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JsonRequestThroughTheLayers)->Unit(benchmark::kMicrosecond);

}  // namespace
