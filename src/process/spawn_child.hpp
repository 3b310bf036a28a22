// Starting a helper program: an argument list (a shell only where a caller hands one a fixed
// script, the speed test's upload), in a process group of its own, its standard streams on pipes
// or /dev/null. Waiting for it is run_with_timeout.hpp's, or the pipeline's (child_process.hpp).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include "process/child_cgroups.hpp"

namespace brix::process {
class ChildProcess;
}

namespace brix::services {

struct Command {
    enum class Stdin { kInherit, kNull, kPipe };
    enum class Stdout { kPipe, kNull };

    std::string program;                          // looked up on PATH when it has no slash
    std::vector<std::string> args;                // without the program itself
    std::optional<std::vector<std::string>> env;  // "NAME=value" entries; nothing: inherit
    Stdin stdin_mode = Stdin::kInherit;
    Stdout stdout_mode = Stdout::kPipe;  // a long-lived helper's output nobody reads goes nowhere
    // Sent to the child when the thread that started it ends (the server's death included).
    std::optional<int> parent_death_signal = std::nullopt;
    // A Landlock ruleset (process/landlock.hpp) the child restricts its writes to before exec; -1:
    // none. The caller keeps the descriptor open until spawn returns.
    int landlock_ruleset = -1;
    // Runs the child under SCHED_IDLE: it gets a processor only when nothing else wants one, so
    // start-up work (a plug-in scan) never delays the server's own threads.
    bool idle_priority = false;
};

struct ExitStatus {
    std::optional<int> code;    // set when the child exited
    std::optional<int> signal;  // set when a signal ended it
    bool core_dumped = false;   // the signal left a core file

    bool success() const { return code == 0; }
    // The exit code, or -1 when a signal ended the child.
    int code_or_minus_one() const { return code.value_or(-1); }
    // From the status word waitpid gives.
    static ExitStatus from_wait_status(int raw);
};

// An operating-system style failure: its kind and a text.
struct ProcessError {
    std::error_code code;
    std::string message;

    static ProcessError from_errno(int err);
};

// A started child whose standard output and standard error are pipes its waiter reads.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // The write end of the child's standard input when the command asked for a pipe, else -1.
    // Closing it (close_stdin) tells the child its input has ended.
    int stdin_fd() const { return stdin_fd_; }
    void close_stdin();

private:
    friend std::expected<Child, ProcessError> spawn(const Command& command);
    friend class OutputCollector;
    friend class process::ChildProcess;

    // Only while the child is unreaped: until then its pid, and so the group's id, cannot be reused.
    void signal_group(int number) const;
    // SIGKILL to the group, and to everything in the child's cgroup: root helpers and processes
    // that left the group included.
    void kill_tree();
    void close_all();
    static void close_fd(int& fd);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    bool reaped_ = false;
    std::optional<process::ChildCgroup> cgroup_;
};

// Starts the command with its output on pipes, in a process group of its own that its waiter
// signals as a whole (what the child started goes with it), and, where the service has a
// delegated cgroup, in a cgroup of its own that ends even what left the group or runs as root
// (process/child_cgroups.hpp). A start failure (missing program, not executable) is the operating
// system's error, unchanged. With a parent-death signal, a Landlock ruleset, idle priority or a
// cgroup the child is forked and takes them before exec, which posix_spawn has no hook for.
std::expected<Child, ProcessError> spawn(const Command& command);

}  // namespace brix::services
