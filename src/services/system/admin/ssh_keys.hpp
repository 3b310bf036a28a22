// The SSH keys that may log in as the zub user: listed, added and removed through the image's
// key helper, each listed key fingerprinted by ssh-keygen. The server checks what it can before
// the helper runs (key size and form, fingerprint form), turns the helper's exit codes into
// answers, and records changes in the audit and application logs. Nothing is kept between
// calls. Any thread (blocking); failures are thrown as AppError.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "clock/clock.hpp"
#include "platform/paths.hpp"

namespace brix {
class Database;
}
namespace brix::app_log {
class AppLogger;
}

namespace brix::system {

struct SshKeyEntry {
    std::string fingerprint;
    std::string key_type;  // the line's first word (its options, when the line starts with them)
    std::string comment;   // the words after the key data, joined by single blanks
};

// The keys of the helper's listing, in its order: blank lines, comment lines and lines without
// key data are not keys, and a line ssh-keygen cannot fingerprint is left out.
std::vector<SshKeyEntry> parse_ssh_key_lines(std::string_view listing);

// "SHA256:" then 2 to 73 base64 characters.
bool is_accepted_fingerprint(std::string_view fingerprint);

// Who asks for a change, as the audit row names them.
struct SshKeyActor {
    std::string username;
    std::string ip;
};

class SshKeyAdmin {
public:
    static constexpr std::size_t kMaxKeyBytes = 8192;

    SshKeyAdmin(const Paths& paths, app_log::AppLogger& app_log, Database& database, const Clock& clock)
        : paths_(paths), app_log_(app_log), database_(database), clock_(clock) {}

    std::vector<SshKeyEntry> list() const;
    // The key as received (it reaches the helper untrimmed); the fingerprint the helper printed.
    std::string add(std::string_view key, const SshKeyActor& actor) const;
    // The fingerprint as decoded from the path.
    void remove(std::string_view fingerprint, const SshKeyActor& actor) const;

private:
    const Paths& paths_;
    app_log::AppLogger& app_log_;
    Database& database_;
    const Clock& clock_;
};

}  // namespace brix::system
