/*
 * Queues each child start as a packaged task, and one worker thread, begun by the first call, runs
 * the tasks in arrival order. The caller blocks on its task's future, which brings back the result
 * or an exception the start threw.
 */
#include "process/spawn_thread.hpp"

#include <system_error>

namespace brix::process {

SpawnThread::Started SpawnThread::start(services::Command command, ChildOptions options) {
    std::packaged_task<Started()> job([command = std::move(command), options = std::move(options)]() mutable {
        return ChildProcess::start(std::move(command), std::move(options));
    });
    auto started = job.get_future();
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            auto thread = platform::WorkerThread::start(name_, [this](std::stop_token stop) { run(std::move(stop)); });
            if (!thread) {
                // Nothing is queued yet and thread_ is still not joinable, so the next call tries
                // again.
                return std::unexpected(services::ProcessError{
                    std::make_error_code(std::errc::resource_unavailable_try_again), thread.error()});
            }
            thread_ = std::move(*thread);
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return started.get();
}

void SpawnThread::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // Once stop is requested the wait returns the predicate's value, so jobs already queued still
    // run before the loop ends.
    while (wake_.wait(lock, stop, [&] { return !jobs_.empty(); })) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Unlocked during the start, so other callers can queue meanwhile.
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace brix::process
