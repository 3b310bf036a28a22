/*
 * Lists a directory through the error_code overloads, so filesystem failures do not throw.
 */
#include "platform/directory_names.hpp"

#include <system_error>

namespace brix {

std::optional<std::vector<std::string>> directory_names(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(dir, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    // A failed increment sets ec, and the names gathered so far are returned.
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec))
        names.push_back(entries->path().filename().string());
    return names;
}

}  // namespace brix
