#include "process/child_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "text/sanitize_for_log.hpp"

namespace brix::process {
namespace {

// How often the reader looks at a stop request and, without a process descriptor, at the child.
constexpr std::chrono::milliseconds kPollInterval{100};
// terminate() waits this long for a killed child before it reports it as killed regardless.
constexpr std::chrono::seconds kKillWait{10};

}  // namespace

std::expected<std::unique_ptr<ChildProcess>, services::ProcessError> ChildProcess::start(services::Command command,
                                                                                         ChildOptions options) {
    command.stdin_mode = services::Command::Stdin::kNull;
    command.stdout_mode = services::Command::Stdout::kNull;
    std::optional<ChildConfinement> confinement;
    if (options.writable_dirs) {
        auto made = ChildConfinement::make(*options.writable_dirs, command.program, options.log_target);
        if (!made) return std::unexpected(made.error());
        confinement.emplace(std::move(*made));
        confinement->apply(command);
    }
    auto child = services::spawn(command);
    if (!child) return std::unexpected(child.error());
    std::unique_ptr<ChildProcess> process(
        new ChildProcess(std::move(*child), std::move(options), std::move(confinement)));
    auto reader = platform::WorkerThread::start(
        process->options_.thread_name,
        [raw = process.get()](std::stop_token stop) { raw->read_stderr(std::move(stop)); });
    // Without its reader the child is killed and reaped again as the process is destroyed.
    if (!reader)
        return std::unexpected(
            services::ProcessError{std::make_error_code(std::errc::resource_unavailable_try_again), reader.error()});
    process->reader_ = std::move(*reader);
    return process;
}

ChildProcess::ChildProcess(services::Child child, ChildOptions options, std::optional<ChildConfinement> confinement)
    : confinement_(std::move(confinement)),
      child_(std::move(child)),
      pid_(child_.pid()),
      options_(std::move(options)),
      log_(log::target(options_.log_target)) {}

// A child the reader has not reaped by the time it stops is reaped by child_'s own destructor.
ChildProcess::~ChildProcess() {
    signal(SIGKILL);
    if (reader_.joinable()) wait_reaped(kKillWait);
    reader_.stop();
    child_ = services::Child();  // kills and reaps a child the reader left
    confinement_.reset();
}

bool ChildProcess::alive() const {
    std::lock_guard lock(mutex_);
    return !status_;
}

std::optional<services::ExitStatus> ChildProcess::exit_status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

services::ExitStatus ChildProcess::terminate(std::chrono::nanoseconds grace) {
    signal(SIGINT);
    if (!wait_reaped(grace)) {
        signal(SIGKILL);
        wait_reaped(kKillWait);
    }
    std::lock_guard lock(mutex_);
    return status_.value_or(services::ExitStatus{.code = std::nullopt, .signal = SIGKILL});
}

bool ChildProcess::wait_ended(std::chrono::nanoseconds limit) {
    std::unique_lock lock(mutex_);
    return reaped_.wait_for(lock, limit, [&] { return status_.has_value() && output_ended_; });
}

std::vector<std::string> ChildProcess::recent_lines() const {
    std::lock_guard lock(mutex_);
    return {recent_.begin(), recent_.end()};
}

// To the child's process group, so what it started ends with it. Under the lock, so that no
// signal can reach a group whose id passed on with the reaped child's pid.
void ChildProcess::signal(int number) {
    std::lock_guard lock(mutex_);
    if (status_) return;
    child_.signal_group(number);
}

bool ChildProcess::wait_reaped(std::chrono::nanoseconds limit) {
    std::unique_lock lock(mutex_);
    return reaped_.wait_for(lock, limit, [&] { return status_.has_value(); });
}

// A child that has ended takes what is left of its group with it, while it is still unreaped and
// so still holds the group's id, and what is left in its cgroup (what left the group).
bool ChildProcess::try_reap() {
    std::lock_guard lock(mutex_);
    if (status_) return true;
    siginfo_t ended{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0) {
        if (ended.si_pid != pid_) return false;
        child_.kill_tree();
    }
    int raw = 0;
    const pid_t waited = ::waitpid(pid_, &raw, WNOHANG);
    if (waited == pid_) {
        status_ = services::ExitStatus::from_wait_status(raw);
    } else if (waited == -1 && errno == ECHILD) {
        status_ = services::ExitStatus{};  // reaped elsewhere: nothing is known of how it ended
    } else {
        return false;
    }
    child_.reaped_ = true;
    reaped_.notify_all();
    return true;
}

// Reads until standard error has ended and the child is reaped, or a stop is requested and
// nothing is left to read. The child may exit long before its standard error ends (a grandchild
// can hold it) and the other way round.
void ChildProcess::read_stderr(std::stop_token stop) {
    const int err = child_.stderr_fd_;
    bool err_open = true;
    bool reaped = false;
    std::array<char, 16 * 1024> buffer;
    while ((err_open || !reaped) && !stop.stop_requested()) {
        std::array<pollfd, 2> fds{};
        nfds_t count = 0;
        if (err_open) fds[count++] = {err, POLLIN, 0};
        // The process descriptor turns readable when the child exits, so an exit wakes the reader.
        if (!reaped && child_.pidfd_ >= 0) fds[count++] = {child_.pidfd_, POLLIN, 0};
        const int ready = ::poll(fds.data(), count, static_cast<int>(kPollInterval.count()));
        if (ready == -1 && errno != EINTR) break;
        if (err_open && ready > 0 && fds[0].revents != 0) {
            const ssize_t got = ::read(err, buffer.data(), buffer.size());
            if (got > 0)
                take_output({buffer.data(), static_cast<std::size_t>(got)});
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                err_open = false;
        }
        if (!reaped) reaped = try_reap();
    }
    if (!partial_.empty()) emit_line();
    std::lock_guard lock(mutex_);
    output_ended_ = true;
    reaped_.notify_all();
}

void ChildProcess::take_output(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '\n') {
            if (!cutting_) emit_line();
            cutting_ = false;
            partial_.clear();
            continue;
        }
        if (cutting_) continue;
        partial_.push_back(c);
        if (partial_.size() == kMaxLineBytes) {
            emit_line();
            partial_.clear();
            cutting_ = true;
        }
    }
}

void ChildProcess::emit_line() {
    std::string_view line = partial_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto clean = text::sanitize_for_log(options_.redact_line ? options_.redact_line(line) : std::string(line));
    // GStreamer opens its own failure lines with its level; those must pass the default warn filter.
    const bool failure = line.starts_with("ERROR") || line.starts_with("WARNING");
    log_->log(failure ? spdlog::level::warn : spdlog::level::info, "{}: {}", options_.log_prefix, clean);
    std::lock_guard lock(mutex_);
    if (recent_.size() >= std::max<std::size_t>(1, options_.ring_lines)) recent_.pop_front();
    recent_.push_back(std::move(clean));
}

}  // namespace brix::process
