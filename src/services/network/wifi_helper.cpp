/*
 * Runs the wireless helper with a form and its arguments and turns the raw result into a
 * HelperRun, or into an error text when the run did not complete.
 */
#include "services/network/wifi_helper.hpp"

#include <system_error>

#include <fmt/format.h>

#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::network {
namespace {

// Decoding comes first, so trim works on valid UTF-8 whatever bytes the helper printed.
std::string decoded_and_trimmed(std::string_view bytes) {
    return std::string(text::trim(text::to_valid_utf8(bytes)));
}

}  // namespace

HelperRun helper_run_from(const services::ProcessOutput& output) {
    return HelperRun{.status = output.status,
                     .output = decoded_and_trimmed(output.stdout_bytes),
                     .error_output = decoded_and_trimmed(output.stderr_bytes)};
}

WifiHelper::WifiHelper(const Paths& paths, std::chrono::seconds limit)
    : helper_(paths.usr_local_sbin() / "zub-wifi", limit) {}

bool WifiHelper::installed() const {
    return helper_.installed();
}

std::expected<HelperRun, std::string> WifiHelper::run(std::string_view form, const std::vector<std::string>& arguments,
                                                      std::optional<std::string_view> input) const {
    // The form has to be the helper's first argument, ahead of the caller's own.
    std::vector<std::string> all{std::string(form)};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // A helper that ends without reading its input only ends the writing; its exit status then
    // says what happened.
    const auto output =
        input ? helper_.run_with_input(std::move(all), std::string(*input) + "\n") : helper_.run(std::move(all));
    // A helper that ran and exited with a failure code does not come this way: it is returned as a
    // HelperRun, and the caller has to look at exit_code().
    if (!output) {
        if (output.error().code == std::errc::timed_out) {
            return std::unexpected(
                fmt::format("zub-wifi {} timed out after {} s", form,
                            std::chrono::duration_cast<std::chrono::seconds>(helper_.limit()).count()));
        }
        // Every error other than the time limit is reported as a failed spawn.
        return std::unexpected(fmt::format("zub-wifi {} spawn failed: {}", form, output.error().message));
    }
    return helper_run_from(*output);
}

}  // namespace brix::network
