// The real application over a given data directory, plus one small JSON route for the load
// benchmark, on a loopback port. Prints the port once it listens; stops on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app.hpp"
#include "http/server.hpp"
#include "json/sorted_object.hpp"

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
    auto app = build_app(AppState{.config = config});
    app->router().add("GET", "/api/bench/json", [](http::Request&) {
        return http::Response::json(200, json::sorted_object({{"status", "ok"}, {"uptime", 12345}, {"version", "0.1.1"}}));
    });

    http::Server server(app);
    if (auto bound = server.bind("127.0.0.1", 0); !bound) {
        std::fprintf(stderr, "Error: %s\n", bound.error().c_str());
        return 1;
    }
    if (auto watching = server.stop_on_signals(signals); !watching) return 1;
    std::printf("%u\n", server.ports().at(0));
    std::fflush(stdout);
    return server.run() ? 0 : 1;
}
