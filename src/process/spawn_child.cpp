#include "process/spawn_child.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "error/errno_text.hpp"
#include "process/landlock.hpp"

extern char** environ;

namespace brix::services {
namespace {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

// Where the child's standard streams come from: a descriptor to put in place, or /dev/null
// (-1), or, for standard input, the server's own when inherit is set.
struct ChildStreams {
    int in = -1;
    bool inherit_in = false;
    int out = -1;
    int err = -1;
};

// The program as posix_spawnp would find it: a name with a slash as it is, else the first
// executable file of that name on PATH. Looked up before the fork, where the child could not.
std::optional<std::string> find_program(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/bin:/usr/bin";
    while (true) {
        const auto colon = dirs.find(':');
        const auto dir = dirs.substr(0, colon);
        auto candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

int put_stream(int from, int to, int flags) {
    if (from >= 0) return ::dup2(from, to) < 0 ? -1 : 0;
    const int null = ::open("/dev/null", flags);
    if (null < 0) return -1;
    if (null != to && (::dup2(null, to) < 0 || ::close(null) != 0)) return -1;
    return 0;
}

// What a forked child does before exec that posix_spawn has no step for.
struct BeforeExec {
    std::optional<int> death_signal;
    int landlock_ruleset = -1;
    bool idle_priority = false;
    int cgroup_procs = -1;  // the child's cgroup.procs, which it joins
};

// SCHED_IDLE takes no privilege and has no priority of its own.
int set_idle_priority() {
    const sched_param none{};
    return ::sched_setscheduler(0, SCHED_IDLE, &none);
}

// fork, the parent-death signal, the streams and the signal state posix_spawn would set, the
// write confinement, exec. The child calls only async-signal-safe functions. 0 or the error of
// the failed step, as posix_spawn gives it.
int fork_and_exec(pid_t& pid, const std::string& program, char* const argv[], char* const envp[],
                  const ChildStreams& streams, const BeforeExec& steps) {
    const auto path = find_program(program);
    if (!path) return ENOENT;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        // Joined first, so all the child starts is in the cgroup; a failure only loses the cgroup.
        if (steps.cgroup_procs >= 0) (void)!::write(steps.cgroup_procs, "0", 1);
        // A parent that died before the signal was set has already been replaced.
        const bool ready =
            (!steps.death_signal || (::prctl(PR_SET_PDEATHSIG, *steps.death_signal) == 0 && ::getppid() == parent)) &&
            ::setpgid(0, 0) == 0 && (streams.inherit_in || put_stream(streams.in, STDIN_FILENO, O_RDONLY) == 0) &&
            put_stream(streams.out, STDOUT_FILENO, O_WRONLY) == 0 &&
            put_stream(streams.err, STDERR_FILENO, O_WRONLY) == 0 && ::signal(SIGPIPE, SIG_DFL) != SIG_ERR &&
            (steps.landlock_ruleset < 0 || process::landlock_restrict_self(steps.landlock_ruleset)) &&
            (!steps.idle_priority || set_idle_priority() == 0) && ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
        if (ready) ::execve(path->c_str(), argv, envp);
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got != static_cast<ssize_t>(sizeof error)) return 0;  // closed by the exec
    while (::waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
    }
    return error;
}

}  // namespace

ExitStatus ExitStatus::from_wait_status(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
        status.core_dumped = WCOREDUMP(raw) != 0;
    }
    return status;
}

ProcessError ProcessError::from_errno(int err) {
    return ProcessError{std::error_code(err, std::system_category()), errno_text(err)};
}

void Child::close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void Child::signal_group(int number) const {
    ::kill(-pid_, number);
}

void Child::kill_tree() {
    signal_group(SIGKILL);
    if (cgroup_) cgroup_->kill();
}

Child::Child(Child&& other) noexcept {
    *this = std::move(other);
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        close_all();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        stdin_fd_ = std::exchange(other.stdin_fd_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        stderr_fd_ = std::exchange(other.stderr_fd_, -1);
        reaped_ = std::exchange(other.reaped_, false);
        cgroup_ = std::exchange(other.cgroup_, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    close_all();
}

void Child::close_stdin() {
    close_fd(stdin_fd_);
}

// A child given up without being waited for is killed with its group and reaped, so nothing of
// it lingers.
void Child::close_all() {
    if (pid_ > 0 && !reaped_) {
        kill_tree();
        while (::waitpid(pid_, nullptr, 0) == -1 && errno == EINTR) {
        }
    }
    close_fd(pidfd_);
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
    cgroup_.reset();
    pid_ = -1;
    reaped_ = false;
}

std::expected<Child, ProcessError> spawn(const Command& command) {
    struct Pipe {
        int fds[2] = {-1, -1};
        ~Pipe() {
            Child::close_fd(fds[0]);
            Child::close_fd(fds[1]);
        }
    };
    Pipe out, err, in;
    const bool out_pipe = command.stdout_mode == Command::Stdout::kPipe;
    if ((out_pipe && ::pipe2(out.fds, O_CLOEXEC) != 0) || ::pipe2(err.fds, O_CLOEXEC) != 0)
        return std::unexpected(ProcessError::from_errno(errno));
    if (command.stdin_mode == Command::Stdin::kPipe && ::pipe2(in.fds, O_CLOEXEC) != 0) {
        return std::unexpected(ProcessError::from_errno(errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_pipe)
        posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);
    if (command.stdin_mode == Command::Stdin::kPipe) {
        posix_spawn_file_actions_adddup2(&actions, in.fds[0], STDIN_FILENO);
    } else if (command.stdin_mode == Command::Stdin::kNull) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }

    // The server ignores SIGPIPE and blocks its stop signals; a helper starts with neither, in a
    // process group of its own.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (command.env) {
        for (const auto& e : *command.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    auto cgroup = process::ChildCgroups::make();
    // glibc's posix_spawn takes no scheduling policy but FIFO, round-robin and the default one.
    const bool forked = command.parent_death_signal || command.landlock_ruleset >= 0 || command.idle_priority || cgroup;
    const int rc = forked ? fork_and_exec(pid, command.program, argv.data(), command.env ? envp.data() : environ,
                                          ChildStreams{.in = in.fds[0],
                                                       .inherit_in = command.stdin_mode == Command::Stdin::kInherit,
                                                       .out = out_pipe ? out.fds[1] : -1,
                                                       .err = err.fds[1]},
                                          BeforeExec{.death_signal = command.parent_death_signal,
                                                     .landlock_ruleset = command.landlock_ruleset,
                                                     .idle_priority = command.idle_priority,
                                                     .cgroup_procs = cgroup ? cgroup->procs_fd() : -1})
                          : ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(),
                                           command.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(ProcessError::from_errno(rc));

    Child child;
    child.pid_ = pid;
    child.pidfd_ = open_pidfd(pid);
    child.cgroup_ = std::move(cgroup);
    child.stdout_fd_ = std::exchange(out.fds[0], -1);
    child.stderr_fd_ = std::exchange(err.fds[0], -1);
    if (command.stdin_mode == Command::Stdin::kPipe) child.stdin_fd_ = std::exchange(in.fds[1], -1);
    return child;
}

}  // namespace brix::services
