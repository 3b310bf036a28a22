// The zub-wifi helper, run as "sudo -n <helper> <form> ...": the image's own program that drives
// the wireless interface. The server keeps no Wi-Fi state; every answer comes from a helper run.
// Blocking; any thread, any number of runs at once.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.hpp"
#include "process/run_with_timeout.hpp"
#include "programs/sudo_helper.hpp"
#include "services/network/helper_time_limit.hpp"

namespace brix::network {

// A finished helper run, its output as valid UTF-8 with white space trimmed from both ends.
struct HelperRun {
    services::ExitStatus status;
    std::string output;
    std::string error_output;

    // The exit code, or -1 when a signal ended the helper.
    int exit_code() const { return status.code_or_minus_one(); }
};

class WifiHelper {
public:
    explicit WifiHelper(const Paths& paths, std::chrono::seconds limit = kHelperTimeLimit);

    // Whether the helper's file can be found (symbolic links followed); looked at afresh each time.
    bool installed() const;

    // One run of the form with its arguments after it. `input` goes to the helper's standard
    // input followed by a line feed; without it the helper reads end of file at once. A run
    // that could not start fails with "zub-wifi {form} spawn failed: {error}", one killed at the
    // limit with "zub-wifi {form} timed out after {limit} s".
    std::expected<HelperRun, std::string> run(std::string_view form, const std::vector<std::string>& arguments = {},
                                              std::optional<std::string_view> input = std::nullopt) const;

private:
    programs::SudoHelper helper_;
};

// The run's output, decoded and trimmed.
HelperRun helper_run_from(const services::ProcessOutput& output);

}  // namespace brix::network
