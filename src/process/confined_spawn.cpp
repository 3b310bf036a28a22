// The start of a child whose writes are confined (ChildProcess::spawn_confined): the ruleset is
// built here, and services::spawn applies it in the child between fork and exec.
#include <cstdlib>
#include <mutex>

#include "logger/process_log.hpp"
#include "process/child_process.hpp"
#include "process/landlock.hpp"

extern char** environ;

namespace brix::process {
namespace {

// The command's environment (the server's when it gives none) with TMPDIR set.
std::vector<std::string> child_environment(const services::Command& command, const std::filesystem::path& temp_dir) {
    std::vector<std::string> env;
    if (command.env) {
        env = *command.env;
    } else {
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    }
    std::erase_if(env, [](const std::string& entry) { return entry.starts_with("TMPDIR="); });
    env.push_back("TMPDIR=" + temp_dir.string());
    return env;
}

}  // namespace

std::expected<services::Child, services::ProcessError> ChildProcess::spawn_confined(
    services::Command command, const ChildOptions& options, const std::filesystem::path& temp_dir) {
    auto writable = *options.writable_dirs;
    writable.emplace_back("/dev");
    writable.push_back(temp_dir);
    auto ruleset = landlock_write_ruleset(writable);
    if (!ruleset)
        return std::unexpected(services::ProcessError{std::make_error_code(std::errc::io_error), ruleset.error()});
    if (!*ruleset) {
        static std::once_flag told;
        std::call_once(told, [&] {
            log::target(options.log_target)
                ->warn("Landlock is not available on this kernel; {} runs with its writes unconfined", command.program);
        });
    }
    command.env = child_environment(command, temp_dir);
    command.landlock_ruleset = *ruleset ? (*ruleset)->get() : -1;
    return services::spawn(command);
}

}  // namespace brix::process
