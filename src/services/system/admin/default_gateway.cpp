/*
 * Runs ip and picks the gateway out of its text, with the parsing kept apart from the run.
 */
#include "services/system/admin/default_gateway.hpp"

#include "process/run_with_timeout.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {

std::optional<std::string> gateway_from_routes(std::string_view output) {
    const auto first_line = output.substr(0, output.find('\n'));
    const auto words = text::split_white_space(first_line);
    // Written as i + 1 < size() so that an empty line ends the loop at once, where size() - 1
    // would wrap round.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "via") return std::string(words[i + 1]);
    }
    return std::nullopt;
}

std::optional<std::string> default_gateway() {
    const auto run = services::run_with_timeout(
        services::Command{"ip", {"route", "show", "default"}, std::nullopt, services::Command::Stdin::kNull},
        kIpTimeLimit);
    if (!run) return std::nullopt;
    return gateway_from_routes(text::to_valid_utf8(run->stdout_bytes));
}

}  // namespace brix::system
