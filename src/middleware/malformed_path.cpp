/*
 * Refuses a path by plain substring search, so one hit anywhere, as in "/a//b", is enough; an
 * empty path passes.
 */
#include "middleware/malformed_path.hpp"

namespace brix::middleware {

bool is_malformed_path(std::string_view path) {
    return path.find("//") != std::string_view::npos || path.find("/../") != std::string_view::npos ||
           path.find("/./") != std::string_view::npos || path.find('\\') != std::string_view::npos ||
           path.find('\0') != std::string_view::npos;
}

}  // namespace brix::middleware
