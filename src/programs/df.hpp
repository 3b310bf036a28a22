// The df program, asked about the file system holding a path. A hung mount must not hold a
// thread for good, so every run has a limit. Stateless; any thread (blocking).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "programs/program_run.hpp"

namespace brix::programs {

class Df {
public:
    static constexpr std::chrono::seconds kLimit{10};

    explicit Df(std::chrono::milliseconds limit = kLimit) : limit_(limit) {}

    // "df -B1 --output=size,avail {path}"
    ProgramRun size_and_avail_bytes(const std::filesystem::path& path) const;
    // "df -B1 --output=avail {path}"
    ProgramRun avail_bytes(const std::filesystem::path& path) const;
    // "df --output=avail -BM {path}"
    ProgramRun avail_mib(const std::filesystem::path& path) const;

    // "df: timed out after {limit} s"
    std::string timed_out_text() const;

private:
    ProgramRun run(std::vector<std::string> arguments) const;

    std::chrono::milliseconds limit_;
};

}  // namespace brix::programs
