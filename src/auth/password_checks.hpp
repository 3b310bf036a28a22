// The password checks of sign-ins, off the request pool: at most kConcurrent run at once, each on
// a thread of its own, and a sign-in that finds them all busy waits a short, bounded time in a
// queue before it is refused. So a flood of guesses costs at most that many processors' worth of
// hashing, holds no request thread while a hash is computed, and leaves no queue behind it.
//
// The queue has two lines: sign-ins that are first in line (from an address the claimed account
// has signed in from, or the trusted network) are taken before the others, so guesses queued by
// anyone else never get ahead of the operator's. A check that runs past kOverdue is answered as
// failed and gives its place back (at most kMaxOverdue at once); its thread goes on with the
// inputs it holds by value and ends when the hash does, never waited for.
//
// Any thread may reserve and run. The lock (in the shared state, which check threads hold too)
// guards the places, the queue, the running checks and the stop. Destroying it stops the
// queue's watcher, drops the waiters and the answers not yet given, and waits only for answers
// being given at that moment; a check still running is left to finish by itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace brix::auth {

class PasswordChecks {
public:
    // A bcrypt check at cost 12 takes a quarter second of one processor: two at once answer some
    // eight sign-ins a second and leave the rest of a board to the requests of those signed in.
    static constexpr std::size_t kConcurrent = 2;
    // Checks that ran past their time and gave their place back, whose threads still run.
    static constexpr std::size_t kMaxOverdue = 2;
    // Sign-ins waiting for a place; past this, one is refused at once.
    static constexpr std::size_t kMaxWaiting = 64;

    struct Limits {
        // How long a sign-in waits for a place: some eight checks' time.
        std::chrono::steady_clock::duration queue_wait = std::chrono::seconds(2);
        // A check this long is no cost-12 hash on a busy board.
        std::chrono::steady_clock::duration overdue = std::chrono::seconds(5);
    };

    // The hash computation, holding its inputs by value: it may outlive everything else.
    using Check = std::move_only_function<bool()>;
    // Its result; nothing when it failed or ran past its time.
    using Answer = std::move_only_function<void(std::optional<bool>)>;

    struct State;

    // A reserved place for one check; given back unused when dropped without run.
    class Place {
    public:
        Place(Place&& other) noexcept = default;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        Place& operator=(Place&&) = delete;
        ~Place();

        // Runs check on a thread of its own, then gives the place back, then answers there
        // (or, for a check past its time, on the queue's watcher): whoever then answers finds
        // the place free again.
        void run(Check check, Answer answer) &&;

    private:
        friend class PasswordChecks;
        explicit Place(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;  // null once run or moved from
    };
    // A place, or nothing when none came free within the wait (or the checks stopped).
    using Granted = std::move_only_function<void(std::optional<Place>)>;

    PasswordChecks();
    explicit PasswordChecks(Limits limits);
    PasswordChecks(const PasswordChecks&) = delete;
    PasswordChecks& operator=(const PasswordChecks&) = delete;
    ~PasswordChecks();

    // Nothing when kConcurrent checks are already reserved.
    std::optional<Place> try_reserve();
    // Calls granted with a place at once when one is free, else once one comes free within the
    // wait (on the thread that freed it), else with nothing.
    void reserve(bool first_in_line, Granted granted);

    // The sign-ins waiting for a place; for tests.
    std::size_t waiting() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace brix::auth
