/*
 * Counts keys from the text the helper prints, without opening a key file itself.
 */
#include "services/system/admin/authorized_keys.hpp"

#include <algorithm>
#include <string>

#include "services/system/admin/zub_ssh_keys.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::system {

std::size_t count_key_lines(std::string_view listing) {
    const auto text = text::to_valid_utf8(listing);
    const auto lines = text::trimmed_lines(text);
    // Emptiness is tested first because front() on an empty view is undefined.
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [](std::string_view line) { return !line.empty() && line.front() != '#'; }));
}

std::size_t count_authorized_keys(const Paths& paths, std::chrono::seconds limit) {
    const auto listed = ZubSshKeys(paths, limit).list();
    // A result of 0 can therefore mean that the listing failed, not only that there are no keys.
    if (!listed || !listed->status.success()) return 0;
    return count_key_lines(listed->stdout_bytes);
}

}  // namespace brix::system
