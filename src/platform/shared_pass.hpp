// One run of a costly task shared by everyone who asks while it runs: callers that arrive
// during a pass wait for it and get its result (or its exception); a call after the pass ended
// starts a new one, so answers follow the device and nothing is reused. Polling clients thus
// never pile up helper programs. Any thread; the lock guards the current pass only and is
// never held while the task runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brix::platform {

template <class T>
class SharedPass {
public:
    // The task of the pass that runs is the first caller's; later callers' tasks are unused.
    T run(const std::function<T()>& task) {
        std::unique_lock lock(mutex_);
        if (const auto pass = current_) {
            ++sharers_;
            ended_.wait(lock, [&] { return pass->ended; });
            --sharers_;
            return pass->result();
        }
        const auto pass = std::make_shared<Pass>();
        current_ = pass;
        lock.unlock();
        try {
            pass->value.emplace(task());
        } catch (...) {
            pass->error = std::current_exception();
        }
        lock.lock();
        pass->ended = true;
        current_.reset();
        ended_.notify_all();
        return pass->result();
    }

    // How many callers wait for the pass under way, so tests and benchmarks can tell that a
    // crowd has gathered.
    std::size_t sharers() const {
        std::lock_guard lock(mutex_);
        return sharers_;
    }

private:
    struct Pass {
        bool ended = false;
        std::optional<T> value;
        std::exception_ptr error;

        T result() const {
            if (error) std::rethrow_exception(error);
            return *value;
        }
    };

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::shared_ptr<Pass> current_;  // the pass under way, if any
    std::size_t sharers_ = 0;
};

}  // namespace brix::platform
