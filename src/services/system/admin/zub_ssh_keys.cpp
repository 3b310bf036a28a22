/*
 * Each verb makes one run of the helper and passes the result through outcome(), which hands on
 * the process output or turns the error into a failure with ready text. An output says only that
 * the helper ran to an end, so callers still have to look at its exit status.
 */
#include "services/system/admin/zub_ssh_keys.hpp"

#include "process/exit_text.hpp"

namespace brix::system {

std::expected<services::ProcessOutput, SshKeysHelperFailure> ZubSshKeys::outcome(std::string_view verb,
                                                                                 programs::ProgramRun run) const {
    if (run) return std::move(*run);
    // The text names the limit this helper was built with; at the default, a slow listing reads
    // "zub-ssh-keys list: timed out after 30 s".
    if (run.error().code == std::errc::timed_out)
        return std::unexpected(SshKeysHelperFailure{
            .timed_out = true,
            .text = services::timed_out_text("zub-ssh-keys " + std::string(verb),
                                             std::chrono::duration_cast<std::chrono::seconds>(helper_.limit()))});
    return std::unexpected(SshKeysHelperFailure{.timed_out = false, .text = services::process_error_text(run.error())});
}

std::expected<services::ProcessOutput, SshKeysHelperFailure> ZubSshKeys::list() const {
    return outcome("list", helper_.run({"list"}));
}

std::expected<services::ProcessOutput, SshKeysHelperFailure> ZubSshKeys::add(std::string_view key) const {
    std::string input(key);
    // A key that already ends in a line feed reaches the helper with two.
    input += '\n';
    return outcome("add", helper_.run_with_input({"add"}, input));
}

std::expected<services::ProcessOutput, SshKeysHelperFailure> ZubSshKeys::remove(std::string_view fingerprint) const {
    return outcome("remove", helper_.run({"remove", std::string(fingerprint)}));
}

}  // namespace brix::system
