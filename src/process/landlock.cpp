/*
 * Builds a Landlock ruleset in the parent and applies it to the calling process. The rights it
 * handles are denied everywhere, then granted back beneath each listed directory that can be
 * opened. The descriptor returned by the first function is what the second takes, and the
 * restriction holds across exec.
 */
#include "process/landlock.hpp"

#include "error/errno_text.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace brix::process {
namespace {

// Everything that changes the file system under ABI 1.
constexpr std::uint64_t kWriteAccess = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                       LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                                       LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                       LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                                       LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
// ABI 3 adds truncate(2), which ABI 1 leaves open.
constexpr std::uint64_t kTruncateAccess = 1ULL << 14;

}  // namespace

std::expected<std::optional<platform::UniqueFd>, std::string> landlock_write_ruleset(
    const std::vector<std::filesystem::path>& writable) {
    // With a null attribute, size 0 and the version flag, this call creates no ruleset and returns
    // the highest ABI the kernel supports.
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) {
        if (errno == ENOSYS || errno == EOPNOTSUPP) return std::nullopt;
        return std::unexpected(fmt::format("landlock_create_ruleset: {}", errno_text()));
    }
    // A kernel refuses a ruleset naming rights it does not know, so ABI 2 gets kWriteAccess alone
    // and ABI 3 gets the truncate bit too.
    const std::uint64_t access = abi >= 3 ? kWriteAccess | kTruncateAccess : kWriteAccess;
    landlock_ruleset_attr ruleset{};
    ruleset.handled_access_fs = access;
    platform::UniqueFd fd(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &ruleset, sizeof(ruleset), 0)));
    if (!fd) return std::unexpected(fmt::format("landlock_create_ruleset: {}", errno_text()));
    for (const auto& dir : writable) {
        // O_PATH is enough to name the directory; the rule keeps its own hold on it, so the
        // descriptor may close after each round.
        platform::UniqueFd parent(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent) {
            if (errno == ENOENT) continue;
            return std::unexpected(fmt::format("open {}: {}", dir.string(), errno_text()));
        }
        landlock_path_beneath_attr rule{};
        rule.allowed_access = access;
        rule.parent_fd = parent.get();
        if (::syscall(SYS_landlock_add_rule, fd.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
            return std::unexpected(fmt::format("landlock_add_rule {}: {}", dir.string(), errno_text()));
        }
    }
    return std::optional<platform::UniqueFd>(std::move(fd));
}

bool landlock_restrict_self(int ruleset_fd) noexcept {
    // This must come first: without CAP_SYS_ADMIN the kernel refuses the ruleset to a process that
    // could still gain privileges through exec.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::syscall(SYS_landlock_restrict_self, ruleset_fd, 0) == 0;
}

}  // namespace brix::process
