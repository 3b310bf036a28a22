// The fork-and-exec start of a child whose writes are confined (ChildProcess::spawn_confined).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "logger/process_log.hpp"
#include "process/child_process.hpp"
#include "process/landlock.hpp"

extern char** environ;

namespace brix::process {
namespace {

services::ProcessError errno_error(int err) {
    return services::ProcessError{std::error_code(err, std::system_category()), std::strerror(err)};
}

// The program as execve needs it: looked up on the server's PATH, as posix_spawnp does.
std::expected<std::string, services::ProcessError> program_path(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
    while (true) {
        const auto colon = dirs.find(':');
        const auto dir = dirs.substr(0, colon);
        auto candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return std::unexpected(errno_error(ENOENT));
        dirs.remove_prefix(colon + 1);
    }
}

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

// In the child: report the error to the parent and end. Async-signal-safe.
[[noreturn]] void fail_in_child(int report_fd, int err) {
    [[maybe_unused]] const auto written = ::write(report_fd, &err, sizeof(err));
    ::_exit(127);
}

}  // namespace

std::expected<services::Child, services::ProcessError> ChildProcess::spawn_confined(
    const services::Command& command, const ChildOptions& options, const std::filesystem::path& temp_dir) {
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
    const auto path = program_path(command.program);
    if (!path) return std::unexpected(path.error());

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto env = child_environment(command, temp_dir);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    platform::UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    platform::UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    int err_pipe[2] = {-1, -1};
    int report_pipe[2] = {-1, -1};  // the child's errno when it fails before exec; closed by exec
    if (!null_in || !null_out || ::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_error(errno));
    platform::UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
    if (::pipe2(report_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_error(errno));
    platform::UniqueFd report_read(report_pipe[0]), report_write(report_pipe[1]);
    const int ruleset_fd = *ruleset ? (*ruleset)->get() : -1;

    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno_error(errno));
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec: the server has other threads.
        if (::dup2(null_in.get(), STDIN_FILENO) < 0 || ::dup2(null_out.get(), STDOUT_FILENO) < 0 ||
            ::dup2(err_write.get(), STDERR_FILENO) < 0) {
            fail_in_child(report_write.get(), errno);
        }
        // The server ignores SIGPIPE and blocks its stop signals; the program starts with neither.
        ::signal(SIGPIPE, SIG_DFL);
        if (ruleset_fd >= 0 && !landlock_restrict_self(ruleset_fd)) fail_in_child(report_write.get(), errno);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path->c_str(), argv.data(), envp.data());
        fail_in_child(report_write.get(), errno);
    }

    report_write.reset();
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report_read.get(), &child_errno, sizeof(child_errno));
    } while (got < 0 && errno == EINTR);
    services::Child child;
    child.pid_ = pid;
    child.pidfd_ = services::open_pidfd(pid);
    if (got == static_cast<ssize_t>(sizeof(child_errno))) {
        child.close_all();  // reaps the child that never ran the program
        return std::unexpected(errno_error(child_errno));
    }
    child.stderr_fd_ = ::fcntl(err_read.get(), F_DUPFD_CLOEXEC, 0);
    if (child.stderr_fd_ < 0) return std::unexpected(errno_error(errno));
    return child;
}

}  // namespace brix::process
