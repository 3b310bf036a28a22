#include "services/network/wifi_helper.hpp"

#include <system_error>

#include <fmt/format.h>

#include "process/child_input.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::network {
namespace {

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
    : helper_(paths.usr_local_sbin() / "zub-wifi"), limit_(limit) {}

bool WifiHelper::installed() const {
    std::error_code ignored;
    return std::filesystem::exists(helper_, ignored);
}

std::expected<HelperRun, std::string> WifiHelper::run(std::string_view form, const std::vector<std::string>& arguments,
                                                      std::optional<std::string_view> input) const {
    services::Command command{.program = "sudo",
                              .args = {"-n", helper_.string(), std::string(form)},
                              .env = std::nullopt,
                              .stdin_mode = input ? services::Command::Stdin::kPipe : services::Command::Stdin::kNull};
    command.args.insert(command.args.end(), arguments.begin(), arguments.end());
    auto child = services::spawn(command);
    if (!child) return std::unexpected(fmt::format("zub-wifi {} spawn failed: {}", form, child.error().message));
    if (input) {
        // A helper that ends without reading its input closes the pipe; its exit status then
        // says what happened, so a failed write is not an error of its own.
        (void)services::write_stdin_and_close(*child, std::string(*input) + "\n");
    }
    const auto output = services::wait_with_timeout(std::move(*child), limit_);
    if (!output) {
        if (output.error().code == std::errc::timed_out) {
            return std::unexpected(fmt::format("zub-wifi {} timed out after {} s", form, limit_.count()));
        }
        return std::unexpected(fmt::format("zub-wifi {} spawn failed: {}", form, output.error().message));
    }
    return helper_run_from(*output);
}

}  // namespace brix::network
