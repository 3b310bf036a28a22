/*
 * Starts the process's background threads, keeps the handles of those that started and stops them
 * together in reverse order.
 */
#include "startup/background_threads.hpp"

#include <ranges>

#include "panic/fatal_error.hpp"

namespace brix::startup {

void BackgroundThreads::start_required(std::string name, std::string_view failure_text,
                                       platform::WorkerThread::Body body) {
    auto thread = platform::WorkerThread::start(std::move(name), std::move(body), ThreadFailure::kEndsProcess);
    // fail_startup must not return: the next line uses the thread's value.
    if (!thread) panic::fail_startup(std::string(failure_text) + ": " + thread.error());
    threads_.push_back(std::move(*thread));
}

// A failed start is passed over, and the process runs on without this thread.
void BackgroundThreads::start_optional(std::string name, platform::WorkerThread::Body body) {
    if (auto thread = platform::WorkerThread::start(std::move(name), std::move(body), ThreadFailure::kEndsThread))
        threads_.push_back(std::move(*thread));
}

void BackgroundThreads::stop_all() {
    // The last started stops first, while the threads started before it still run.
    for (auto& thread : std::views::reverse(threads_)) thread.stop();
    threads_.clear();
}

}  // namespace brix::startup
