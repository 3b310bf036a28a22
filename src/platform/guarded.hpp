// A value behind its own mutex, for services whose state is a set of independent cells: a slow
// reader of one cell never holds up a writer of another. Any thread may use it. The lock is held
// only inside the calls below; a function given to with() or read() must call nothing outward
// and take another cell's lock only where its owner's lock order says so.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace brix::platform {

// Mutex is std::mutex, or std::shared_mutex to let readers share the lock.
template <class T, class Mutex = std::mutex>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T get() const {
        ReadLock lock(mutex_);
        return value_;
    }

    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

    // fn(T&) under the exclusive lock; returns what fn returns.
    template <class F>
    decltype(auto) with(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(value_);
    }

    // fn(const T&) under the shared lock (the exclusive one for a plain mutex).
    template <class F>
    decltype(auto) read(F&& fn) const {
        ReadLock lock(mutex_);
        return std::forward<F>(fn)(std::as_const(value_));
    }

private:
    using ReadLock =
        std::conditional_t<std::is_same_v<Mutex, std::shared_mutex>, std::shared_lock<Mutex>, std::lock_guard<Mutex>>;

    mutable Mutex mutex_;  // guards value_
    T value_{};
};

}  // namespace brix::platform
