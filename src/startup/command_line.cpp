#include "startup/command_line.hpp"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "services/ota/verify_staging.hpp"

namespace brix::startup {

std::optional<int> run_command_line(std::span<char* const> argv) {
    if (argv.size() < 2 || std::string_view(argv[1]) != "--ota-verify-staging") return std::nullopt;
    if (argv.size() < 3) {
        fmt::print(stderr, "usage: brix-server --ota-verify-staging <staging-dir>\n");
        return 2;
    }
    auto verified = ota::verify_staging(argv[2]);
    if (verified) return 0;
    fmt::print(stderr, "{}\n", verified.error());
    return 3;
}

}  // namespace brix::startup
