// The curl program, as the dynamic DNS updater and the speed test run it. Stateless; any thread
// (blocking, bounded by the limit).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "programs/program_run.hpp"

namespace brix::programs {

class Curl {
public:
    explicit Curl(std::chrono::milliseconds limit) : limit_(limit) {}

    // "curl -s --config -" (then the URL, when given): the whole configuration text, which may
    // carry credentials, goes to its standard input, never its command line. The failures are
    // "Failed to execute curl: {error}", "Failed to write curl config: {error}" (the child is
    // then killed and reaped) and "Failed to wait for curl: {error}".
    std::expected<services::ProcessOutput, std::string> with_config(const std::optional<std::string>& url,
                                                                    std::string_view config) const;

    // A GET of the URL with the body dropped; standard output is curl's download speed in bytes
    // per second. Curl gives up by itself after 15 s.
    ProgramRun download_speed(const std::string& url) const;
    // A POST of `bytes` zero bytes streamed from head through a pipe; standard output is the
    // upload speed. The URL is the shell's positional parameter, never part of its script.
    ProgramRun upload_speed(const std::string& url, std::size_t bytes) const;

    // "curl: timed out after {limit} s"
    std::string timed_out_text() const;

private:
    std::chrono::milliseconds limit_;
};

}  // namespace brix::programs
