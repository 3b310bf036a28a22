#include "services/system/admin/zub_ssh_keys.hpp"

#include "process/exit_text.hpp"

namespace brix::system {

services::Command ZubSshKeys::command(std::string_view verb) const {
    return services::Command{.program = "sudo",
                             .args = {"-n", helper_, std::string(verb)},
                             .env = std::nullopt,
                             .stdin_mode = services::Command::Stdin::kNull};
}

std::expected<services::ProcessOutput, SshKeysHelperFailure> ZubSshKeys::outcome(
    std::string_view verb, std::expected<services::ProcessOutput, services::ProcessError> run) const {
    if (run) return std::move(*run);
    if (run.error().code == std::errc::timed_out)
        return std::unexpected(SshKeysHelperFailure{
            .timed_out = true, .text = services::timed_out_text("zub-ssh-keys " + std::string(verb), limit_)});
    return std::unexpected(SshKeysHelperFailure{.timed_out = false, .text = services::process_error_text(run.error())});
}

std::expected<services::ProcessOutput, SshKeysHelperFailure> ZubSshKeys::list() const {
    return outcome("list", services::run_with_timeout(command("list"), limit_));
}

std::expected<services::ProcessOutput, SshKeysHelperFailure> ZubSshKeys::add(std::string_view key) const {
    std::string input(key);
    input += '\n';
    return outcome("add", services::run_with_input(command("add"), input, limit_));
}

std::expected<services::ProcessOutput, SshKeysHelperFailure> ZubSshKeys::remove(std::string_view fingerprint) const {
    auto call = command("remove");
    call.args.emplace_back(fingerprint);
    return outcome("remove", services::run_with_timeout(call, limit_));
}

}  // namespace brix::system
