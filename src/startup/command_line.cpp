#include "startup/command_line.hpp"

#include <cstdio>
#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "db/migration.hpp"
#include "release_version.hpp"
#include "services/ota/verify_staging.hpp"
#include "startup/self_check.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::startup {
namespace {

// The apply unit reads the answer as one line, whatever the staged files hold.
std::expected<void, std::string> verify_one_line(const char* staging_dir) {
    try {
        auto verified = ota::verify_staging(staging_dir);
        if (!verified) return std::unexpected(text::sanitize_for_log(verified.error()));
        return {};
    } catch (const std::exception& error) {
        return std::unexpected(text::sanitize_for_log(error.what()));
    }
}

// The apply step reads one line per failure and the status: 0 when every module passes. A pass
// also names the last database schema this build knows, which the apply records with the release.
int self_check() {
    const auto failures = self_check_failures();
    for (const auto& failure : failures) fmt::print(stderr, "self-check: {}\n", failure);
    if (!failures.empty()) return 1;
    fmt::print("schema {}\n", db::migrations().back().version);
    return 0;
}

}  // namespace

std::optional<int> run_command_line(std::span<char* const> argv) {
    if (argv.size() >= 2 && std::string_view(argv[1]) == "--self-check") return self_check();
    // The release this binary is, as the package and /api/version name it.
    if (argv.size() >= 2 && std::string_view(argv[1]) == "--version") {
        fmt::print("{}\n", BRIX_VERSION);
        return 0;
    }
    if (argv.size() < 2 || std::string_view(argv[1]) != "--ota-verify-staging") return std::nullopt;
    if (argv.size() < 3) {
        fmt::print(stderr, "usage: brix-server --ota-verify-staging <staging-dir>\n");
        return 2;
    }
    const auto verified = verify_one_line(argv[2]);
    if (verified) return 0;
    fmt::print(stderr, "{}\n", verified.error());
    return 3;
}

}  // namespace brix::startup
