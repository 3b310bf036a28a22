#include "services/system/admin/authorized_keys.hpp"

#include <algorithm>
#include <string>

#include "process/run_with_timeout.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {

std::size_t count_key_lines(std::string_view listing) {
    const auto text = text::to_valid_utf8(listing);
    const auto lines = text::trimmed_lines(text);
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [](std::string_view line) { return !line.empty() && line.front() != '#'; }));
}

std::size_t count_authorized_keys(const Paths& paths, std::chrono::seconds limit) {
    const services::Command list{.program = "sudo",
                                 .args = {"-n", (paths.usr_local_sbin() / "zub-ssh-keys").string(), "list"},
                                 .env = std::nullopt,
                                 .stdin_mode = services::Command::Stdin::kNull};
    const auto result = services::run_with_timeout(list, limit);
    if (!result || !result->status.success()) return 0;
    return count_key_lines(result->stdout_bytes);
}

}  // namespace brix::system
