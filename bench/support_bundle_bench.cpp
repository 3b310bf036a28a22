// GET /api/system/support-bundle through the real application over 100 000 application-log
// rows, with every program the bundle runs replaced by an instant stand-in. Reports the
// server-side time per bundle (the 200 ms CPU window of the system information included) and
// how far the resident set's peak grew over the runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app.hpp"
#include "auth/initial_admin_password.hpp"
#include "auth/session_token.hpp"
#include "bench_services.hpp"
#include "db/database.hpp"
#include "support/later_answer.hpp"

namespace {

using namespace brix;

constexpr std::string_view kSecret = "bench-session-secret-0123456789abcdef";
constexpr int kLogRows = 100'000;

// The file must be executable for a PATH lookup to run it, hence the mode set after writing. An
// existing file of that name is overwritten.
void write_program(const std::filesystem::path& file, std::string_view body) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
}

// A field of /proc/self/status in KiB.
long status_kib(std::string_view field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The field is passed with its colon, as in "VmRSS:". strtol skips the blanks after it and
        // stops at the unit, so "VmRSS:   51200 kB" gives 51200. A field that is not there gives
        // -1.
        if (line.starts_with(field)) return std::strtol(line.c_str() + field.size(), nullptr, 10);
    }
    return -1;
}

class BundleApp {
public:
    BundleApp() : dir_(std::filesystem::temp_directory_path() / fmt::format("brix-bundle-bench-{}", ::getpid())) {
        // The bin directory is put in front of PATH, not in its place, so a program missing from
        // this list would be looked up among the host's own.
        for (const auto* name : {"hostname", "vcgencmd", "gst-inspect-1.0", "vainfo", "uname", "findmnt",
                                 "rpicam-hello", "lspci", "systemctl", "dmesg"}) {
            write_program(dir_ / "bin" / name, "echo ok");
        }
        write_program(dir_ / "bin/df", "echo '1B-blocks Avail'; echo '64000000000 20000000000'");
        ::setenv("PATH", (dir_.string() + "/bin:" + std::getenv("PATH")).c_str(), 1);
        ::setenv("ZUB_SYSROOT", (dir_ / "sysroot").c_str(), 1);
        ::setenv("ZUB_ARCH", "aarch64", 1);
        auto config = std::make_shared<AppConfig>();
        config->data_dir = dir_;
        config->hls_dir = dir_ / "hls";
        config->jwt_secret = kSecret;
        auto database =
            Database::open(dir_ / "zub.db", {.admin_password_hash = auth::initial_admin_password(dir_)}).value();
        {
            // The block ends the hold on the connection before the logger and the services start
            // on the same database.
            auto db = database->lock();
            db->exec("UPDATE users SET password_changed = 1");
            // Integer division puts seven rows in each second: rows 7 to 13 are one second old,
            // and row 100,000 is 14,285 seconds old, just under four hours. Later ids therefore
            // carry older times.
            db->exec(
                fmt::format("INSERT INTO system_logs (level, source, message, created_at) WITH RECURSIVE "
                            "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                            "SELECT 'info', 'camera', 'pipeline restarted after encoder stall, attempt ' || i, "
                            "datetime('now', '-' || (i / 7) || ' seconds') FROM n",
                            kLogRows));
        }
        // The same secret as in the configuration, or the application would refuse the token
        // signed with it.
        const auto secret = std::make_shared<const JwtSecret>(std::string(kSecret));
        services_.emplace(bench::services_over(config, database, app_log::AppLogger::start(database).value()));
        app_ = build_app(*services_);
        token_ = "Bearer " + auth::encode_claims(bench::admin_claims(), *secret).value();
    }
    ~BundleApp() {
        // The application goes before the services it was built from, and both before the
        // directory that holds their database.
        app_.reset();
        services_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Each call from an address of its own, so the limiter's five a minute never refuse one.
    std::size_t call(int client) const {
        http::Request request;
        request.method = "GET";
        request.target = "/api/system/support-bundle";
        request.path = request.target;
        request.headers.add("Host", "127.0.0.1:8080");
        request.headers.add("Authorization", token_);
        request.peer = fmt::format("127.0.{}.{}", client / 250, client % 250 + 1);
        auto response = test::awaited(app_->handle(request));
        // Zero stands for any status but 200, which the benchmark reports as an error.
        const auto size = response.status() == 200 ? std::get<std::string>(response.body()).size() : 0;
        response.finish(0);
        return size;
    }

private:
    std::filesystem::path dir_;
    std::optional<Services> services_;
    std::shared_ptr<http::Application> app_;
    std::string token_;
};

void BM_SupportBundle(benchmark::State& state) {
    const BundleApp app;
    int client = 0;
    app.call(client++);                             // warm-up: the first bundle of the process
    // The temporary stream closes at the end of the statement, so the reset has reached the kernel
    // before the baseline is read.
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak from the current resident set
    const auto rss_before = status_kib("VmRSS:");
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = app.call(client++);
        if (bytes == 0) state.SkipWithError("bundle failed");
    }
    state.counters["bundle_kib"] = static_cast<double>(bytes) / 1024.0;
    // The peak started level with the baseline, so a peak of 62,000 KiB over a baseline of 50,000
    // reports 12,000.
    state.counters["peak_rss_growth_kib"] = static_cast<double>(status_kib("VmHWM:") - rss_before);
}
// Wall time, because waiting for child programs costs this thread no CPU time.
BENCHMARK(BM_SupportBundle)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
