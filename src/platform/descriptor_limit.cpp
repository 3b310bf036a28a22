/*
 * Reads and raises the soft RLIMIT_NOFILE limit; the hard limit is left as it is, so no privilege
 * is needed.
 */
#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>

#include "error/errno_text.hpp"

namespace brix::platform {

std::expected<std::uint64_t, std::string> raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(errno_text());
    if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(errno_text());
    return limit.rlim_cur;
}

std::uint64_t descriptor_limit() {
    rlimit limit{};
    // An assumed figure stands in when the query fails, as callers get no error.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    return limit.rlim_cur;
}

}  // namespace brix::platform
