/*
 * Gives a child program a temporary directory and a Landlock ruleset that limits its writes, both
 * held by one ChildConfinement value. make() creates the directory and its cache subdirectory
 * before it builds the ruleset, because the directory is one of the paths the ruleset allows.
 * apply() then writes both into a Command, and run_confined() chains these steps around a single
 * run with a time limit.
 */
#include "process/child_confinement.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "logger/process_log.hpp"
#include "process/landlock.hpp"

extern char** environ;

namespace brix::process {
namespace {

services::ProcessError errno_error() {
    const std::error_code err(errno, std::system_category());
    return services::ProcessError{err, err.message()};
}

// A fresh directory only the child's user can enter, for the child's temporary files.
std::expected<std::filesystem::path, services::ProcessError> make_temp_dir() {
    std::error_code ec;
    auto pattern = (std::filesystem::temp_directory_path(ec) / "brix-child-XXXXXX").string();
    if (ec) return std::unexpected(services::ProcessError{ec, ec.message()});
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno_error());
    return std::filesystem::path(pattern);
}

void remove_temp_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

std::filesystem::path cache_dir(const std::filesystem::path& temp_dir) {
    return temp_dir / "cache";
}

}  // namespace

std::expected<ChildConfinement, services::ProcessError> ChildConfinement::make(
    std::vector<std::filesystem::path> writable, std::string_view program, std::string_view log_target) {
    auto temp_dir = make_temp_dir();
    if (!temp_dir) return std::unexpected(temp_dir.error());
    // From here the directory has an owner, so each failure return below also removes it through
    // the destructor.
    ChildConfinement confinement(std::move(*temp_dir), std::nullopt);
    if (::mkdir(cache_dir(confinement.temp_dir_).c_str(), 0700) != 0) return std::unexpected(errno_error());
    writable.emplace_back("/dev");
    writable.push_back(confinement.temp_dir_);
    auto ruleset = landlock_write_ruleset(writable);
    if (!ruleset)
        return std::unexpected(services::ProcessError{std::make_error_code(std::errc::io_error), ruleset.error()});
    // The result has two levels: an error has already returned above, while an empty optional
    // means there is no Landlock and make() still succeeds.
    if (!*ruleset) {
        static std::once_flag told;
        std::call_once(told, [&] {
            log::target(log_target)
                ->warn("Landlock is not available on this kernel; {} runs with its writes unconfined", program);
        });
    }
    confinement.ruleset_ = std::move(*ruleset);
    return confinement;
}

// A moved-from path has no guaranteed value, so it is emptied explicitly; otherwise the destructor
// of other could delete the directory that the new object now owns.
ChildConfinement::ChildConfinement(ChildConfinement&& other) noexcept
    : temp_dir_(std::exchange(other.temp_dir_, {})), ruleset_(std::move(other.ruleset_)) {}

ChildConfinement::~ChildConfinement() {
    remove_temp_dir(temp_dir_);
}

void ChildConfinement::apply(services::Command& command) const {
    std::vector<std::string> env;
    if (command.env) {
        env = std::move(*command.env);
    } else {
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    }
    // Inherited entries go first, so that each variable appears once; with two TMPDIR entries the
    // child could pick up the old one.
    std::erase_if(env, [](const std::string& entry) {
        return entry.starts_with("TMPDIR=") || entry.starts_with("XDG_CACHE_HOME=");
    });
    env.push_back("TMPDIR=" + temp_dir_.string());
    env.push_back("XDG_CACHE_HOME=" + cache_dir(temp_dir_).string());
    command.env = std::move(env);
    // The command gets a bare descriptor number that ruleset_ still owns; -1 stands for no
    // ruleset.
    command.landlock_ruleset = ruleset_ ? ruleset_->get() : -1;
}

std::expected<services::ProcessOutput, services::ProcessError> run_confined(services::Command command,
                                                                            std::vector<std::filesystem::path> writable,
                                                                            std::chrono::milliseconds limit,
                                                                            std::string_view log_target) {
    const auto confinement = ChildConfinement::make(std::move(writable), command.program, log_target);
    if (!confinement) return std::unexpected(confinement.error());
    confinement->apply(command);
    // confinement is a local, so its directory is removed only after the run has returned its
    // result.
    return services::run_with_timeout(command, limit);
}

}  // namespace brix::process
