/*
 * Has ssh-keygen make a key pair and then list it, and returns the public line with its
 * fingerprint.
 */
#include "support/ssh_test_keys.hpp"

#include <atomic>
#include <stdexcept>

#include "process/run_with_timeout.hpp"
#include "text/strings.hpp"

namespace brix::test {
namespace {

std::string run_ssh_keygen(std::vector<std::string> args) {
    const auto run = services::run_with_timeout(
        services::Command{"ssh-keygen", std::move(args), std::nullopt, services::Command::Stdin::kNull},
        std::chrono::seconds(20));
    if (!run || !run->status.success()) throw std::runtime_error("ssh-keygen failed");
    return run->stdout_bytes;
}

}  // namespace

SshTestKey make_ssh_key(const TempDir& dir, std::string_view comment) {
    // Shared by all directories, so no two calls in a process reuse a file name and meet
    // ssh-keygen's overwrite question.
    static std::atomic<int> made{0};
    const auto file = dir / ("key" + std::to_string(made++));
    run_ssh_keygen({"-q", "-t", "ed25519", "-N", "", "-C", std::string(comment), "-f", file.string()});
    const auto listed = run_ssh_keygen({"-lf", file.string() + ".pub"});
    // The listing reads "256 SHA256:... comment (ED25519)", so field 1 is the fingerprint.
    return {std::string(text::trim(read_file(file.string() + ".pub"))),
            std::string(text::split_white_space(listed).at(1))};
}

}  // namespace brix::test
