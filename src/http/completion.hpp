// How a handler whose answer waits on something (a timer, a shared pass, a helper's exit) gives
// its pool thread back: it returns Response::later, and the completion it is handed makes the
// answer once the wait is over. Firing it runs the work on the blocking pool (building the answer
// is work; only the waiting is gone) and sends what it answers, or the answer to what it throws.
// Move-only; fired at most once, from any thread. One dropped without firing answers 500, so a
// waiter that is lost (a pass torn down at shutdown) never leaves its client hanging.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace brix::http {

class Response;

class Completion {
public:
    using Work = std::move_only_function<Response()>;

    // Where a fired completion goes: the connection that waits for the answer.
    class Target {
    public:
        virtual ~Target() = default;
        virtual void finish(Work work) = 0;
        // finish once the delay has passed, timed by the connection's own I/O thread.
        virtual void finish_after(std::chrono::steady_clock::duration delay, Work work) = 0;
    };

    explicit Completion(std::shared_ptr<Target> target) : target_(std::move(target)) {}
    Completion(Completion&& other) noexcept = default;
    Completion& operator=(Completion&& other) noexcept;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    ~Completion();

    void operator()(Work work) &&;
    void after(std::chrono::steady_clock::duration delay, Work work) &&;

private:
    void abandon();

    std::shared_ptr<Target> target_;
};

}  // namespace brix::http
