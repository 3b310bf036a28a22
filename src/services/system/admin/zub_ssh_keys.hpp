// The image's privileged key helper, /usr/local/sbin/zub-ssh-keys, run through sudo without
// prompting: the only way the server reads or changes the zub user's authorised keys.
// Stateless; any thread (blocking).
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "platform/paths.hpp"
#include "process/run_with_timeout.hpp"
#include "programs/sudo_helper.hpp"

namespace brix::system {

// Why a call gave no exit status.
struct SshKeysHelperFailure {
    bool timed_out = false;
    // "zub-ssh-keys {verb}: timed out after {limit} s", or the operating system's error text.
    std::string text;
};

class ZubSshKeys {
public:
    static constexpr std::chrono::seconds kTimeLimit{30};

    explicit ZubSshKeys(const Paths& paths, std::chrono::seconds limit = kTimeLimit)
        : helper_(paths.usr_local_sbin() / "zub-ssh-keys", limit) {}

    // Standard output: the lines of the authorised-keys file.
    std::expected<services::ProcessOutput, SshKeysHelperFailure> list() const;
    // The key goes to the helper's standard input exactly as given, then one line feed.
    std::expected<services::ProcessOutput, SshKeysHelperFailure> add(std::string_view key) const;
    // The fingerprint is the one argument after the verb.
    std::expected<services::ProcessOutput, SshKeysHelperFailure> remove(std::string_view fingerprint) const;

private:
    std::expected<services::ProcessOutput, SshKeysHelperFailure> outcome(std::string_view verb,
                                                                         programs::ProgramRun run) const;

    programs::SudoHelper helper_;
};

}  // namespace brix::system
