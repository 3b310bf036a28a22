// The recordings routes over a full directory, through the real application without the
// network: GET /api/camera/recordings?limit=100 (every sidecar is read on each call, and df runs
// once) and POST /api/camera/recordings/prune?keep_newest=50, over 1,000 and 10,000 recordings
// with sidecars. Run from a release build: bench/media_store_bench.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "app.hpp"
#include "auth/initial_admin_password.hpp"
#include "auth/session_token.hpp"
#include "bench_services.hpp"
#include "db/database.hpp"

namespace {

using namespace brix;

// Goes into both the configuration and the key that signs the token; if the two differed, the
// application could not verify the token.
constexpr std::string_view kSecret = "bench-session-secret-0123456789abcdef";

void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// n recordings of 4 KiB with their sidecars; prefixes alternate, so name and time orders differ.
void fill(const std::filesystem::path& dir, std::int64_t n) {
    std::filesystem::create_directories(dir);
    const std::string body(4096, 'm');
    for (std::int64_t i = 0; i < n; ++i) {
        // Six padded digits keep name order equal to number order within a prefix. Recording 0 is
        // a_…000000 and 1 is b_…000001, so by name all the a_ files come before the b_ files,
        // though they were written in turn.
        const auto stem = fmt::format("{}2025-01-01_00-00-00.{:06}", i % 2 ? "b_" : "a_", i);
        write(dir / (stem + ".mkv"), body);
        write(dir / (stem + ".meta.json"),
              fmt::format("{{\n  \"brix_server_version\": \"0.1.1\",\n  \"duration_s\": 60,\n  \"schema\": "
                          "\"zub.recording.meta/v1\",\n  \"started_at\": \"2025-01-01T00:{:02}:{:02}+00:00\",\n  "
                          "\"stop_reason\": \"manual\"\n}}",
                          i / 3600 % 60, i % 60));
    }
}

// Sets up a scratch directory named after the process id, a database, the services and a signed
// admin token, so that call() can send authorised requests straight to the application. The
// destructor deletes the directory with all recordings in it.
class RecordingsApp {
public:
    RecordingsApp() : dir_(std::filesystem::temp_directory_path() / fmt::format("brix-media-bench-{}", ::getpid())) {
        std::filesystem::create_directories(dir_);
        ::setenv("ZUB_SYSROOT", dir_.c_str(), 1);
        auto config = std::make_shared<AppConfig>();
        config->data_dir = dir_;
        config->hls_dir = dir_ / "hls";
        config->jwt_secret = kSecret;
        auto database =
            Database::open(dir_ / "zub.db", {.admin_password_hash = auth::initial_admin_password(dir_)}).value();
        // Marks the password of every user as changed, so the new admin does not count as still
        // being on its initial one. This happens before the services are built over the database.
        database->lock()->exec("UPDATE users SET password_changed = 1");
        const auto secret = std::make_shared<const JwtSecret>(std::string(kSecret));
        services_.emplace(bench::services_over(config, database, app_log::AppLogger::start(database).value()));
        app_ = build_app(*services_);
        // The token expires 86400 seconds, one day, after construction, so it stays valid through
        // a long run.
        const auth::Claims admin{.sub = "default-admin",
                                 .username = "admin",
                                 .role = "admin",
                                 .exp = unix_seconds(system_clock().system_now()) + 86400};
        token_ = "Bearer " + auth::encode_claims(admin, *secret).value();
    }
    ~RecordingsApp() { std::filesystem::remove_all(dir_); }

    // ZUB_SYSROOT points at dir_, so this is /var/lib/brix/recordings beneath that root. fill()
    // must write here for the routes to find the files.
    std::filesystem::path recordings() const { return dir_ / "var/lib/brix/recordings"; }

    int call(std::string method, std::string target) const {
        http::Request request;
        request.method = std::move(method);
        request.target = std::move(target);
        // Splits by hand what a network front end would have parsed:
        // "/api/camera/recordings?limit=100" gives that path and the query "limit=100". Without a
        // '?' the whole target is the path and the query is empty.
        const auto query = request.target.find('?');
        request.path = request.target.substr(0, query);
        request.query = query == std::string::npos ? "" : request.target.substr(query + 1);
        request.headers.add("Host", "127.0.0.1:8080");
        request.headers.add("Authorization", token_);
        request.peer = "127.0.0.1";
        auto response = app_->handle(request);
        const int status = response.status();
        response.finish(0);
        return status;
    }

private:
    std::filesystem::path dir_;
    // Optional because the services need the configuration and database that the constructor's
    // body makes first. Declared before app_, so they are destroyed after the application built
    // over them.
    std::optional<Services> services_;
    std::shared_ptr<http::Application> app_;
    std::string token_;
};

void BM_ListRecordingsPage(benchmark::State& state) {
    const RecordingsApp app;
    // Filled once, outside the timed loop, because listing leaves the directory as it was.
    fill(app.recordings(), state.range(0));
    for (auto _ : state) {
        if (app.call("GET", "/api/camera/recordings?limit=100") != 200) state.SkipWithError("list failed");
    }
    // Counts the recordings in the directory, not the 100 asked for: with 1,000 files each call
    // adds 1,000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListRecordingsPage)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PruneRecordingsTo50(benchmark::State& state) {
    const RecordingsApp app;
    for (auto _ : state) {
        state.PauseTiming();
        // Pruning uses up its input, so each iteration rebuilds the full directory while the clock
        // is stopped.
        std::filesystem::remove_all(app.recordings());
        fill(app.recordings(), state.range(0));
        state.ResumeTiming();
        if (app.call("POST", "/api/camera/recordings/prune?keep_newest=50") != 200) state.SkipWithError("prune failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The fixed count bounds the untimed refills, each of which writes 20,000 files at the larger
// size.
BENCHMARK(BM_PruneRecordingsTo50)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
