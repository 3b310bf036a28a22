// One long-lived helper program (the camera pipeline): started with an argument list, its
// standard error read line by line into the process log (at warn for lines that open with
// "ERROR" or "WARNING", GStreamer's own levels, else at info) and kept as a bounded ring of its
// last lines, its standard output discarded. terminate() asks it to end with SIGINT and kills it
// after the grace, each signal to its process group (the child leads one of its own); whatever
// of the group is left when the child ends is killed, and the child is always reaped, so it
// never lingers as a zombie.
//
// Threads: one reader thread per child (named after it) reads standard error and reaps the
// child when it exits. The other methods may be called from any thread; mutex_ guards the exit
// status and the ring, and nothing is called outward while it is held.
//
//   running ──(exits, or terminate: SIGINT ─grace─► SIGKILL)──► reaped
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logger/process_log.hpp"
#include "platform/worker_thread.hpp"
#include "process/child_confinement.hpp"
#include "process/spawn_child.hpp"

namespace brix::process {

struct ChildOptions {
    std::string thread_name;  // the reader thread's name
    std::string log_target;   // process-log target of the child's lines
    std::string log_prefix;   // each logged line reads "{prefix}: {line}"
    std::size_t ring_lines = 64;
    // Where the child may write, besides /dev and a temporary directory of its own (its TMPDIR and
    // cache, removed with it; process/child_confinement.hpp). Nothing: unconfined.
    std::optional<std::vector<std::filesystem::path>> writable_dirs = std::nullopt;
    // Applied to each line before it is logged or kept, so a secret the child prints (a camera's
    // password in an address) never reaches the log or an error text. Nothing: lines as read.
    std::function<std::string(std::string_view)> redact_line = nullptr;
};

class ChildProcess {
public:
    // A longer line is cut here; the rest of it, up to its line feed, is dropped.
    static constexpr std::size_t kMaxLineBytes = 4096;

    // Starts the command (its program looked up on PATH when it has no slash, with no descriptor
    // of the server inherited) and the reader thread.
    static std::expected<std::unique_ptr<ChildProcess>, services::ProcessError> start(services::Command command,
                                                                                      ChildOptions options);

    // Terminates a child still running (no grace) and waits for the reader.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the child has exited and been reaped.
    bool alive() const;
    // How the child ended; nothing while it runs.
    std::optional<services::ExitStatus> exit_status() const;
    // SIGINT, then SIGKILL when the child has not exited within the grace; returns once the
    // child is reaped, with how it ended.
    services::ExitStatus terminate(std::chrono::nanoseconds grace);
    // Waits at most the limit for the child to exit and its standard error to be read to the
    // end; true when both happened, so recent_lines() holds its last words.
    bool wait_ended(std::chrono::nanoseconds limit);
    // The last lines of standard error, oldest first.
    std::vector<std::string> recent_lines() const;

private:
    ChildProcess(services::Child child, ChildOptions options, std::optional<ChildConfinement> confinement);

    void read_stderr(std::stop_token stop);
    void take_output(std::string_view bytes);
    void emit_line();
    // Reaps the child when it has exited; true once it is reaped.
    bool try_reap();
    void signal(int number);
    bool wait_reaped(std::chrono::nanoseconds limit);

    std::optional<ChildConfinement> confinement_;  // the confined child's; released once it is gone
    services::Child child_;
    const pid_t pid_;
    const ChildOptions options_;
    const std::shared_ptr<spdlog::logger> log_;
    std::string partial_;   // the line being read; reader thread only
    bool cutting_ = false;  // dropping the rest of an overlong line; reader thread only

    mutable std::mutex mutex_;  // guards status_, output_ended_ and recent_
    std::condition_variable reaped_;
    std::optional<services::ExitStatus> status_;
    bool output_ended_ = false;  // the reader has finished with standard error
    std::deque<std::string> recent_;

    platform::WorkerThread reader_;  // last: it stops before the members it uses go
};

}  // namespace brix::process
