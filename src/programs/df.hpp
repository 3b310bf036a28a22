// The df program, asked about the file system holding a path: its size and the space left to
// unprivileged users, in bytes. Every caller asks the same question, so the wrapper runs one form
// and reads it once. A hung mount must not hold a thread for good, so every run has a limit.
// Stateless; any thread (blocking).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brix::programs {

struct DiskUsage {
    std::uint64_t size_bytes = 0;
    std::uint64_t avail_bytes = 0;  // available to unprivileged users
};

struct DfFailure {
    enum class Kind {
        kNotRun,       // it could not start, or ran past its limit
        kExit,         // it ended with a non-zero status (or a signal)
        kUnparseable,  // its output holds no figures
    };
    Kind kind;
    // "df spawn: {os error}", "df: timed out after {N} s", "df exit {code}", and those of
    // parse_df_output.
    std::string text;
    // kNotRun: the runner's own message, the system's error or "subprocess timeout".
    std::string run_error;
};

class Df {
public:
    static constexpr std::chrono::seconds kLimit{10};

    explicit Df(std::chrono::milliseconds limit = kLimit) : limit_(limit) {}

    // "df -B1 --output=size,avail {path}", read by parse_df_output.
    std::expected<DiskUsage, DfFailure> usage(const std::filesystem::path& path) const;

private:
    std::chrono::milliseconds limit_;
};

// Reads df's standard output: the last non-blank line holds size and available bytes. Errors:
// "df output empty", "df size unparseable: {line}", "df avail unparseable: {line}".
std::expected<DiskUsage, std::string> parse_df_output(std::string_view output);

}  // namespace brix::programs
