// The write confinement of one child program: a TMPDIR of its own, holding its cache
// (XDG_CACHE_HOME), and a Landlock ruleset that lets it write only there, beneath /dev and
// beneath the directories it was given. Libraries that keep a cache under the home directory
// (GLib's dconf, GStreamer) find one they may write instead of failing at every start.
//
// A value owned by one thread; the TMPDIR is removed when it goes, so it must outlive the child.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/unique_fd.hpp"
#include "process/run_with_timeout.hpp"

namespace brix::process {

class ChildConfinement {
public:
    // Makes the TMPDIR and the ruleset. Where the kernel has no Landlock the child runs with its
    // writes unconfined, told once per process at warn under log_target.
    static std::expected<ChildConfinement, services::ProcessError> make(std::vector<std::filesystem::path> writable,
                                                                        std::string_view program,
                                                                        std::string_view log_target);

    ChildConfinement(ChildConfinement&& other) noexcept;
    ChildConfinement& operator=(ChildConfinement&&) = delete;
    ChildConfinement(const ChildConfinement&) = delete;
    ChildConfinement& operator=(const ChildConfinement&) = delete;
    ~ChildConfinement();

    // The command with its environment (the server's when it gives none) pointing TMPDIR and
    // XDG_CACHE_HOME here, and with the ruleset, which stays open while this object lives.
    void apply(services::Command& command) const;

    const std::filesystem::path& temp_dir() const { return temp_dir_; }

private:
    ChildConfinement(std::filesystem::path temp_dir, std::optional<platform::UniqueFd> ruleset)
        : temp_dir_(std::move(temp_dir)), ruleset_(std::move(ruleset)) {}

    std::filesystem::path temp_dir_;  // empty once moved from
    std::optional<platform::UniqueFd> ruleset_;
};

// run_with_timeout with the child confined to the directories (besides /dev and its TMPDIR,
// removed once it has ended).
std::expected<services::ProcessOutput, services::ProcessError> run_confined(services::Command command,
                                                                            std::vector<std::filesystem::path> writable,
                                                                            std::chrono::milliseconds limit,
                                                                            std::string_view log_target);

}  // namespace brix::process
