#include "process/run_with_timeout.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "logger/process_log.hpp"

namespace brix::services {
namespace {

using std::chrono::steady_clock;

// How often a running child is looked at when nothing else wakes the runner.
constexpr std::chrono::milliseconds kPollInterval{50};
// Output beyond this, per stream, is read and dropped so a runaway helper cannot exhaust memory.
constexpr std::size_t kMaxCapturedBytes = 16 * 1024 * 1024;
// How long a child past its limit has to end on SIGTERM (sudo relays it to the helper it runs,
// which the server may not signal itself) before its group is killed.
constexpr std::chrono::seconds kTermGrace{2};

// A write that a closed pipe answers with EPIPE, never with SIGPIPE, whatever the process's
// disposition of it: the signal is blocked on this thread for the write, and the one the write
// raised is taken before it is unblocked.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) {
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    const int error = errno;
    if (wrote < 0 && error == EPIPE) {
        const timespec no_wait{};
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return wrote;
}

}  // namespace

// Reads a child's two output pipes while it runs, and writes its input when it has one.
class OutputCollector {
public:
    explicit OutputCollector(Child& child, std::string_view input = {}) : child_(child), input_(input) {}

    std::expected<ProcessOutput, ProcessError> run(std::chrono::milliseconds limit) {
        const auto start = steady_clock::now();
        if (child_.stdin_fd_ >= 0) {
            if (input_.empty()) {
                child_.close_stdin();
            } else {
                // Written as the pipe takes it, so a child that answers before reading all of it
                // never waits on a server that waits on it.
                ::fcntl(child_.stdin_fd_, F_SETFL, ::fcntl(child_.stdin_fd_, F_GETFL) | O_NONBLOCK);
            }
        }
        for (;;) {
            if (exited()) return finish(limit);
            if (steady_clock::now() - start >= limit) return time_out();
            read_ready(kPollInterval);
        }
    }

private:
    // The child has ended: take what is left in the pipes (bounded by the same limit, in case a
    // grandchild holds them open, which is then killed with the group), then reap it.
    std::expected<ProcessOutput, ProcessError> finish(std::chrono::milliseconds limit) {
        child_.close_stdin();
        const auto drain_start = steady_clock::now();
        while (child_.stdout_fd_ >= 0 || child_.stderr_fd_ >= 0) {
            if (steady_clock::now() - drain_start >= limit) {
                child_.kill_tree();
                break;
            }
            read_ready(kPollInterval);
        }
        auto raw = reap();
        if (!raw) return std::unexpected(raw.error());
        return ProcessOutput{ExitStatus::from_wait_status(*raw), std::move(out_), std::move(err_)};
    }

    // SIGTERM to the group, the grace (output still read, so a child that writes as it ends
    // never blocks on a full pipe), SIGKILL to whatever of the group is left, and the reap.
    std::expected<ProcessOutput, ProcessError> time_out() {
        child_.signal_group(SIGTERM);
        child_.close_stdin();
        const auto grace_end = steady_clock::now() + kTermGrace;
        for (auto now = steady_clock::now(); now < grace_end && !exited(); now = steady_clock::now()) {
            read_ready(std::min(kPollInterval, std::chrono::ceil<std::chrono::milliseconds>(grace_end - now)));
        }
        child_.kill_tree();
        if (const auto raw = reap(); !raw) {
            log::target("brix_server::services")->warn("Failed to reap child process: {}", raw.error().message);
        }
        return std::unexpected(ProcessError{std::make_error_code(std::errc::timed_out), "subprocess timeout"});
    }

    // Whether the child has ended; it stays unreaped.
    bool exited() const {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(child_.pid_), &info, WEXITED | WNOHANG | WNOWAIT) == -1) {
            if (errno != EINTR) return true;  // nothing left to wait for
        }
        return info.si_pid == child_.pid_;
    }

    std::expected<int, ProcessError> reap() {
        int raw = 0;
        while (::waitpid(child_.pid_, &raw, 0) == -1) {
            if (errno != EINTR) return std::unexpected(ProcessError::from_errno(errno));
        }
        child_.reaped_ = true;
        return raw;
    }

    // Waits up to `wait` for output or the child's exit, and reads what is there.
    void read_ready(std::chrono::milliseconds wait) {
        std::array<pollfd, 4> fds{};
        nfds_t n = 0;
        if (child_.stdin_fd_ >= 0) fds[n++] = {child_.stdin_fd_, POLLOUT, 0};
        if (child_.stdout_fd_ >= 0) fds[n++] = {child_.stdout_fd_, POLLIN, 0};
        if (child_.stderr_fd_ >= 0) fds[n++] = {child_.stderr_fd_, POLLIN, 0};
        // The process descriptor turns readable when the child exits, so an exit wakes us at once.
        if (child_.pidfd_ >= 0 && !exited_seen_) fds[n++] = {child_.pidfd_, POLLIN, 0};
        const int ready = ::poll(fds.data(), n, static_cast<int>(wait.count()));
        if (ready <= 0) return;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == child_.pidfd_) {
                exited_seen_ = true;
            } else if (fds[i].fd == child_.stdin_fd_) {
                write_some();
            } else if (fds[i].fd == child_.stdout_fd_) {
                read_some(child_.stdout_fd_, out_);
            } else {
                read_some(child_.stderr_fd_, err_);
            }
        }
    }

    // The child's input ends when all of it is written or when the child no longer reads it.
    void write_some() {
        const ssize_t wrote = write_without_sigpipe(child_.stdin_fd_, input_);
        if (wrote > 0) input_.remove_prefix(static_cast<std::size_t>(wrote));
        if ((wrote < 0 && errno != EINTR && errno != EAGAIN) || input_.empty()) child_.close_stdin();
    }

    static void read_some(int& fd, std::string& into) {
        std::array<char, 65536> buf;
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got > 0) {
            const auto room = kMaxCapturedBytes - std::min(kMaxCapturedBytes, into.size());
            into.append(buf.data(), std::min(room, static_cast<std::size_t>(got)));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            Child::close_fd(fd);
        }
    }

    Child& child_;
    std::string_view input_;  // what is still to be written
    std::string out_;
    std::string err_;
    bool exited_seen_ = false;
};

std::expected<ProcessOutput, ProcessError> wait_with_timeout(Child child, std::chrono::milliseconds limit) {
    return OutputCollector(child).run(limit);
}

std::expected<ProcessOutput, ProcessError> run_with_timeout(const Command& command, std::chrono::milliseconds limit) {
    auto child = spawn(command);
    if (!child) return std::unexpected(child.error());
    return wait_with_timeout(std::move(*child), limit);
}

std::expected<ProcessOutput, ProcessError> run_with_input(Command command, std::string_view input,
                                                          std::chrono::milliseconds limit) {
    command.stdin_mode = Command::Stdin::kPipe;
    auto child = spawn(command);
    if (!child) return std::unexpected(child.error());
    return OutputCollector(*child, input).run(limit);
}

}  // namespace brix::services
