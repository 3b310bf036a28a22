/*
 * Lists, adds and removes authorised SSH keys through the zub-ssh-keys helper, whose exit codes
 * are translated into the errors the caller sees. Input is checked before the helper is started,
 * so a refused request changes nothing. Successful changes go to both the app log and the audit
 * log. Listing runs ssh-keygen once per usable line to obtain the fingerprint, which is also what
 * remove expects.
 */
#include "services/system/admin/ssh_keys.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "error/app_error.hpp"
#include "logger/process_log.hpp"
#include "services/system/admin/ssh_keygen.hpp"
#include "services/system/admin/zub_ssh_keys.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {
namespace {

constexpr std::string_view kFingerprintPrefix = "SHA256:";

std::string trimmed_text(const std::string& bytes) {
    return std::string(text::trim(text::to_valid_utf8(bytes)));
}

// Accepts "=" at any position: this limits the character set and does not check that the text
// decodes.
bool is_base64_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// A home directory on a read-only file system holds no uploaded keys: not a failure.
bool is_read_only_home(const std::string& stderr_text) {
    // Lower-cased once so the match ignores case. The message must also name the home directory or
    // the key file; a read-only error about some other path remains a failure.
    const auto lower = text::ascii_lower(stderr_text);
    return !lower.empty() && lower.contains("read-only file system") &&
           (lower.contains("/home/zub") || lower.contains("authorized_keys"));
}

// One line can add several keys to the file when it holds a line break: refused outright.
bool is_single_line(std::string_view key) {
    // NUL is looked for in the whole key, before trimming. Line breaks are looked for only inside
    // the trimmed text, so a key pasted with a final line feed is accepted while "key1\nkey2" is
    // not.
    if (key.contains('\0')) return false;
    const auto inner = text::trim(key);
    return !inner.contains('\n') && !inner.contains('\r');
}

std::string exit_message(std::string_view verb, const services::ProcessOutput& output) {
    return fmt::format("zub-ssh-keys {} exit {}: {}", verb, output.status.code_or_minus_one(),
                       trimmed_text(output.stderr_bytes));
}

}  // namespace

// Lenient by design of its checks: blank lines, comments, lines of a single word and lines
// ssh-keygen refuses are skipped, so one bad line does not hide the other keys. The result can
// therefore be shorter than the file.
std::vector<SshKeyEntry> parse_ssh_key_lines(std::string_view listing) {
    std::vector<SshKeyEntry> keys;
    for (const auto line : text::trimmed_lines(listing)) {
        if (line.empty() || line.starts_with('#')) continue;
        const auto words = text::split_white_space(line);
        if (words.size() < 2) continue;
        auto fingerprint = key_fingerprint(line);
        if (!fingerprint) continue;
        std::string comment;
        // Words from the third on form the comment, joined by single spaces, so runs of white
        // space shrink: "ssh-ed25519 AAAA me  at home" gives the comment "me at home". A key
        // without a comment gets an empty string.
        for (std::size_t i = 2; i < words.size(); ++i) {
            if (i > 2) comment += ' ';
            comment += words[i];
        }
        keys.push_back({std::move(*fingerprint), std::string(words[0]), std::move(comment)});
    }
    return keys;
}

bool is_accepted_fingerprint(std::string_view fingerprint) {
    // The prefix is 7 characters long, so the limits leave 2 to 73 characters after it. A usual
    // SHA-256 fingerprint has 43 there, 50 in total.
    if (!fingerprint.starts_with(kFingerprintPrefix) || fingerprint.size() < 9 || fingerprint.size() > 80) return false;
    fingerprint.remove_prefix(kFingerprintPrefix.size());
    return std::ranges::all_of(fingerprint, is_base64_character);
}

// Every path that does not return falls through to the shared ending, which logs the message and
// throws, so a new branch must either return or set message.
std::vector<SshKeyEntry> SshKeyAdmin::list() const {
    const auto listed = ZubSshKeys(paths_).list();
    std::string message;
    if (!listed) {
        message = listed.error().timed_out ? listed.error().text
                                           : fmt::format("zub-ssh-keys list: spawn failed ({})", listed.error().text);
    } else if (listed->status.success()) {
        // An exit of 0 with no usable lines gives an empty list, which is not an error.
        return parse_ssh_key_lines(text::to_valid_utf8(listed->stdout_bytes));
    } else if (const auto reason = trimmed_text(listed->stderr_bytes); is_read_only_home(reason)) {
        log::target("brix_server::system")
            ->debug("zub-ssh-keys list layout unavailable; returning empty key list: {}",
                    text::sanitize_for_log(reason));
        return {};
    } else {
        message = exit_message("list", *listed);
    }
    app_log_.log("error", "ssh-keys", text::sanitize_for_log(message));
    throw AppError::service_unavailable(message);
}

std::string SshKeyAdmin::add(std::string_view key, const SshKeyActor& actor) const {
    // The size limit applies to the key as received, surrounding white space included, while
    // emptiness is judged after trimming.
    if (text::trim(key).empty() || key.size() > kMaxKeyBytes)
        throw AppError::bad_request("key must be a non-empty SSH public key up to 8 KB");
    if (!is_single_line(key)) throw AppError::bad_request("key must be a single line");

    const auto added = ZubSshKeys(paths_).add(key);
    std::string message;
    if (!added) {
        message = added.error().timed_out ? added.error().text
                                          : fmt::format("zub-ssh-keys add: spawn failed ({})", added.error().text);
    } else if (added->status.success()) {
        auto fingerprint = trimmed_text(added->stdout_bytes);
        const auto logged = text::sanitize_for_log(fingerprint);
        app_log_.log("info", "system", "SSH key added, fingerprint " + logged);
        audit::record(database_, actor.username, "ssh-keys.add", logged, actor.ip, clock_);
        // Returned only after both log entries are written; the logs receive the sanitised copy
        // and the caller the trimmed helper output.
        return fingerprint;
    } else if (added->status.code == 2) {
        // Exit 2 is the helper refusing the key, so its own words go to the user as a bad request,
        // with a fixed sentence when it printed none. Exit 2 and 3 are the caller's to correct and
        // skip the error log below.
        auto reason = trimmed_text(added->stderr_bytes);
        throw AppError::bad_request(reason.empty() ? "Key is not a valid SSH public key" : std::move(reason));
    } else if (added->status.code == 3) {
        throw AppError::bad_request("Authorized keys file is at the 20-key limit; remove one first");
    } else {
        message = exit_message("add", *added);
    }
    app_log_.log("error", "ssh-keys", text::sanitize_for_log(message));
    throw AppError::service_unavailable(message);
}

void SshKeyAdmin::remove(std::string_view fingerprint, const SshKeyActor& actor) const {
    // Checked first so that only a prefixed, length-limited base64 text is handed to the helper.
    // It also lets the fingerprint go into the log entries below unsanitised, as it can hold no
    // control characters.
    if (!is_accepted_fingerprint(fingerprint)) throw AppError::bad_request("fingerprint must be SHA256:<base64>");
    const auto removed = ZubSshKeys(paths_).remove(fingerprint);
    if (!removed) {
        throw AppError::internal(removed.error().timed_out
                                     ? removed.error().text
                                     : fmt::format("zub-ssh-keys remove failed: {}", removed.error().text));
    }
    // Has to precede the general failure check, which would otherwise turn a key that is not there
    // into an internal error.
    if (removed->status.code == 4) throw AppError::not_found("No matching key");
    if (!removed->status.success()) throw AppError::internal(exit_message("remove", *removed));
    app_log_.log("info", "system", fmt::format("SSH key removed, fingerprint {}", fingerprint));
    audit::record(database_, actor.username, "ssh-keys.remove", fingerprint, actor.ip, clock_);
}

}  // namespace brix::system
