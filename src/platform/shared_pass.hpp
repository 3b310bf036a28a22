// One run of a costly task shared by everyone who asks while it runs: callers that arrive
// during a pass join it and get its result (or its exception); a call after the pass ended
// starts a new one, so answers follow the device and nothing is reused. Polling clients thus
// never pile up helper programs.
//
// The pass runs on a thread of its own (started at the first call, named for the pass), and a
// waiter is a callback that this thread runs when the pass ends: any number of callers wait on one
// run and hold no thread. Since one pass runs at a time, the helper programs under way are
// bounded by the number of passes, whatever the number of callers. A waiter should hand its work
// on (to the blocking pool) and return, as the next pass waits for it.
//
// Any thread. The lock guards the pass under way and its waiters, and is never held while the
// task or a waiter runs. Destroying the pass waits for a task under way; waiters still queued
// then are dropped uncalled.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/worker_thread.hpp"

namespace brix::platform {

template <class T>
class SharedPass {
public:
    // What a pass ended with, shared by all its waiters.
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;

        // The value, or the pass's exception thrown again.
        const T& get() const {
            if (error) std::rethrow_exception(error);
            return *value;
        }
    };
    using Result = std::shared_ptr<const Outcome>;
    using Task = std::function<T()>;
    using Waiter = std::move_only_function<void(Result)>;

    explicit SharedPass(std::string thread_name) : thread_name_(std::move(thread_name)) {}
    SharedPass(const SharedPass&) = delete;
    SharedPass& operator=(const SharedPass&) = delete;

    // Adds the waiter to the pass under way, or starts a pass of this task (a later caller's task
    // is unused). The waiter runs on the pass's thread once it ends; when that thread cannot be
    // started, at once, with the reason as the pass's exception.
    void join(Task task, Waiter waiter) {
        std::unique_lock lock(mutex_);
        waiters_.push_back(std::move(waiter));
        if (running_) return;
        if (!runner_.joinable()) {
            auto started = WorkerThread::start(
                thread_name_, [this](std::stop_token stop) { serve(stop); }, ThreadFailure::kEndsThread);
            if (!started) {
                auto waiters = std::exchange(waiters_, {});
                lock.unlock();
                deliver(waiters, failed(std::runtime_error("cannot start " + thread_name_ + ": " + started.error())));
                return;
            }
            runner_ = std::move(*started);
        }
        running_ = true;
        task_ = std::move(task);
        wake_.notify_one();
    }

    // The blocking form, for a caller on a thread of its own (another pass's, a background
    // loop), never on the blocking pool.
    T run(Task task) {
        std::promise<Result> ended;
        auto result = ended.get_future();
        join(std::move(task), [&ended](Result outcome) { ended.set_value(std::move(outcome)); });
        return result.get()->get();
    }

    // How many callers wait for the pass under way, so tests and benchmarks can tell that a
    // crowd has gathered.
    std::size_t waiters() const {
        std::lock_guard lock(mutex_);
        return running_ ? waiters_.size() : 0;
    }

private:
    static Result failed(std::runtime_error error) {
        auto outcome = std::make_shared<Outcome>();
        outcome->error = std::make_exception_ptr(error);
        return outcome;
    }

    static void deliver(std::vector<Waiter>& waiters, const Result& result) {
        for (auto& waiter : waiters) {
            try {
                waiter(result);
            } catch (...) {
                // One waiter's failure is its own; the others still get the result.
            }
        }
        waiters.clear();
    }

    void serve(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (wake_.wait(lock, stop, [this] { return task_ != nullptr; })) {
            const auto task = std::exchange(task_, nullptr);
            lock.unlock();
            auto outcome = std::make_shared<Outcome>();
            try {
                outcome->value.emplace(task());
            } catch (...) {
                outcome->error = std::current_exception();
            }
            lock.lock();
            auto waiters = std::exchange(waiters_, {});
            running_ = false;
            lock.unlock();
            deliver(waiters, outcome);
            lock.lock();
        }
    }

    const std::string thread_name_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    bool running_ = false;  // a pass is under way: its task queued or running, its waiters not yet called
    Task task_;             // the task the thread is to run next
    std::vector<Waiter> waiters_;
    // Last, so that it stops before what it uses goes.
    WorkerThread runner_;
};

}  // namespace brix::platform
