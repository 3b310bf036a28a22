/*
 * Feeds one key line to ssh-keygen and picks the fingerprint out of its reply.
 */
#include "services/system/admin/ssh_keygen.hpp"

#include "process/run_with_timeout.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {

std::optional<std::string> key_fingerprint(std::string_view key_line) {
    std::string input(key_line);
    input += '\n';
    const auto run =
        services::run_with_input(services::Command{.program = "ssh-keygen", .args = {"-lf", "-"}, .env = std::nullopt},
                                 input, kSshKeygenTimeLimit);
    if (!run || !run->status.success()) return std::nullopt;
    const auto output = text::to_valid_utf8(run->stdout_bytes);
    const auto words = text::split_white_space(output);
    if (words.size() < 2) return std::nullopt;
    // The reply begins with the key length, as in "256 SHA256:... comment (ED25519)", so the
    // fingerprint is the second word.
    return std::string(words[1]);
}

}  // namespace brix::system
