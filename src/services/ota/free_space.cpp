/*
 * Runs df on the directory and passes on its available bytes, turning any failure into nothing.
 */
#include "services/ota/free_space.hpp"

#include "programs/df.hpp"

namespace brix::ota {

std::optional<std::uint64_t> available_bytes(const std::filesystem::path& dir, std::chrono::milliseconds limit) {
    const auto usage = programs::Df(limit).usage(dir);
    if (!usage) return std::nullopt;
    return usage->avail_bytes;
}

}  // namespace brix::ota
