/*
 * Judges by the relative path's first component: from /a/b, /a/c is ../c, thus outside.
 */
#include "platform/path_inside.hpp"

namespace brix {

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
    const auto relative = path.lexically_relative(dir);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace brix
