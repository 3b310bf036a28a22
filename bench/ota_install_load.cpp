// One update install of a 200 MB bundle from the local update server, end to end: download
// (streamed to disk and hashed), digest, staging, unpacking, PENDING, the apply unit (a fake
// that runs the real binary's staged-update check) and COMMIT. Prints the time taken and the
// growth of the peak resident size over the idle process. Loopback only; not run by ctest.
//   build/bench/bench/brix_ota_install_load [bundle MiB, default 200]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include "services/ota/install.hpp"
#include "services/telemetry/vehicle_state.hpp"
#include "support/update_bundles.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace brix;

namespace {

double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024;
    return -1;
}
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const fs::path root = fs::temp_directory_path() / ("brix-ota-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "files");

    // Random bytes do not compress, so the bundle on the wire is as large as its content.
    std::string bundle;
    {
        std::string content(mib << 20, '\0');
        std::mt19937_64 random(42);
        for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
            const auto word = random();
            std::memcpy(content.data() + i, &word, 8);
        }
        bundle = test::make_bundle({{.name = "brix-server", .content = std::move(content), .mode = 0755}}, 1);
    }
    write(root / "files/b.tar.xz", bundle);
    const auto digest = test::sha256_hex(bundle);
    const auto bundle_bytes = bundle.size();
    bundle.clear();
    bundle.shrink_to_fit();

    // The fakes of the tests stand in for sudo, systemctl, journalctl, ldd and df.
    const auto bin = root / "bin";
    fs::create_directories(bin);
    fs::create_symlink(fs::path(BRIX_FAKES_DIR) / "ota-sudo", bin / "sudo");
    fs::create_symlink(fs::path(BRIX_FAKES_DIR) / "ota-systemctl", bin / "systemctl");
    for (const char* name : {"journalctl", "ldd", "df"})
        fs::create_symlink(fs::path(BRIX_FAKES_DIR) / "fake-helper", bin / name);
    fs::create_directories(root / "state");
    const auto updates = root / "var/lib/brix/updates";
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("BRIX_FAKE_STATE", (root / "state").c_str(), 1);
    ::setenv("BRIX_OTA_VERIFIER", BRIX_SERVER_BINARY, 1);
    ::setenv("BRIX_OTA_PENDING", (updates / "staging/PENDING").c_str(), 1);

    const std::string server_script = std::string(BRIX_PEERS_DIR) + "/update_server/update_server.py";
    const std::string port_file = (root / "port").string(), files = (root / "files").string(),
                      log_file = (root / "requests.log").string();
    const char* server_argv[] = {"/usr/bin/python3", server_script.c_str(), port_file.c_str(),
                                 files.c_str(),      log_file.c_str(),      nullptr};
    pid_t server = -1;
    if (posix_spawn(&server, server_argv[0], nullptr, nullptr, const_cast<char**>(server_argv), environ) != 0) return 1;
    while (!fs::exists(port_file)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string port;
    std::ifstream(port_file) >> port;

    ota::ManifestClaims claims{.variant = "standard",
                               .version = "2025-03-01",
                               .bundle_url = "http://127.0.0.1:" + port + "/b.tar.xz",
                               .bundle_sha256 = digest,
                               .min_from = "",
                               .issued_at = "bench"};
    const ota::ManifestEnvelope envelope{.claims = claims,
                                         .signature_b64 = test::sign_with_test_key(ota::canonical_claims_json(claims))};
    ota::OtaSettings settings;
    settings.variant = "standard";
    settings.updates_dir = updates;
    settings.uptime_file = root / "uptime";  // absent: no boot grace
    const telemetry::ArmState disarmed;

    reset_peak_rss();
    const double idle = peak_rss_mib();
    const auto start = std::chrono::steady_clock::now();
    const auto installed = ota::install_update(settings, envelope, disarmed);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = peak_rss_mib();

    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    fs::remove_all(root);
    if (!installed) {
        std::fprintf(stderr, "install failed: %s\n", installed.error().text.c_str());
        return 1;
    }
    std::printf("bundle %.1f MiB (xz preset 1): install %.2f s (%.1f MiB/s), peak RSS %.1f MiB over idle %.1f MiB\n",
                static_cast<double>(bundle_bytes) / (1 << 20), seconds,
                static_cast<double>(bundle_bytes) / (1 << 20) / seconds, peak - idle, idle);
    return 0;
}
