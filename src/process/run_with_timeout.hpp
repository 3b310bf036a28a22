// Running helper programs: an argument list (a shell only where a caller hands one a fixed
// script, the speed test's upload), output captured, a time limit.
// Blocking; called from the blocking pool or a background thread, never from an I/O thread.
// Calls share nothing, so any number may run at once.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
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
};

struct ProcessOutput {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// An operating-system style failure: its kind and a text.
struct ProcessError {
    std::error_code code;
    std::string message;
};

// A started child whose standard output and standard error are pipes the runner reads.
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

    void close_all();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    bool reaped_ = false;
    std::optional<process::ChildCgroup> cgroup_;
};

// Starts the command with its output on pipes, in a process group of its own that the runner
// signals as a whole (what the child started goes with it), and, where the service has a
// delegated cgroup, in a cgroup of its own that ends even what left the group or runs as root
// (process/child_cgroups.hpp). A start failure (missing program, not executable) is the operating
// system's error, unchanged. With a parent-death signal, a Landlock ruleset, idle priority or a
// cgroup the child is forked and takes them before exec, which posix_spawn has no hook for.
std::expected<Child, ProcessError> spawn(const Command& command);

// Waits for a running child, reading its output meanwhile so a chatty helper never blocks on a
// full pipe. Past the limit its process group gets SIGTERM and, 2 s later, SIGKILL (and its
// cgroup is killed); the child is
// reaped, its output dropped, and the result is "subprocess timeout" (kind timed_out). Reading
// left-over output after the child ended is bounded by the same limit, past which the group is
// killed.
std::expected<ProcessOutput, ProcessError> wait_with_timeout(Child child, std::chrono::milliseconds limit);

// spawn then wait_with_timeout.
std::expected<ProcessOutput, ProcessError> run_with_timeout(const Command& command, std::chrono::milliseconds limit);

// As run_with_timeout, with the input written to the child's standard input (a pipe, whatever
// the command's stdin_mode) while both outputs are read, then closed so the child reads end of
// file. A child that stops reading (closes its input or exits) only ends the writing: the rest of
// the input is dropped and the result is its exit status, never a write error.
std::expected<ProcessOutput, ProcessError> run_with_input(Command command, std::string_view input,
                                                          std::chrono::milliseconds limit);

}  // namespace brix::services
