// The password checks of sign-ins, off the request pool: at most kConcurrent run at once, each on
// one of this object's threads, and a sign-in that finds them all busy is refused at once rather
// than queued. So a flood of guesses costs at most that many processors' worth of hashing, holds
// no request thread while a hash is computed, and leaves no queue behind it.
//
// Any thread may reserve and run. The lock guards the jobs handed over, the count of reserved
// places and the threads, which start with the first check. Destroying it stops and joins the
// threads; a job not yet begun is dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/worker_thread.hpp"

namespace brix::auth {

class PasswordChecks {
public:
    // A bcrypt check at cost 12 takes a quarter second of one processor: two at once answer some
    // eight sign-ins a second and leave the rest of a board (at least a processor of a
    // two-processor one, at their lower priority) to the requests of those signed in.
    static constexpr std::size_t kConcurrent = 2;
    using Job = std::move_only_function<void()>;

    // A reserved place for one check; given back unused when dropped without run.
    class Place {
    public:
        Place(Place&& other) noexcept : checks_(std::exchange(other.checks_, nullptr)) {}
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        Place& operator=(Place&&) = delete;
        ~Place();

        // Runs check on one of the checks' threads, then gives the place back, then runs then
        // there too: whoever then answers finds the place free again.
        void run(Job check, Job then) &&;

    private:
        friend class PasswordChecks;
        explicit Place(PasswordChecks& checks) : checks_(&checks) {}
        PasswordChecks* checks_;  // null once run or moved from
    };

    PasswordChecks() = default;
    PasswordChecks(const PasswordChecks&) = delete;
    PasswordChecks& operator=(const PasswordChecks&) = delete;
    ~PasswordChecks();

    // Nothing when kConcurrent checks are already reserved.
    std::optional<Place> try_reserve();

private:
    struct Work {
        Job check;
        Job then;
    };

    void run(Work work);
    void give_back();
    void serve(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Work> waiting_;                     // guarded by mutex_
    std::size_t reserved_ = 0;                     // guarded by mutex_
    std::vector<platform::WorkerThread> threads_;  // guarded by mutex_
};

}  // namespace brix::auth
