// Time limits for connection reads and writes without a timer per operation. A connection sets
// a deadline before each operation (from whichever thread starts it) and registers once with the
// sweeper of its I/O context; the sweep runs on that context's thread four times a second and
// asks every connection whose deadline has passed to give up. A limit is thus kept to within a
// quarter second, and a request costs one atomic store instead of a timer wait and cancel. The
// sweeps stop while no connection is watched, so an idle server is not woken.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace brix::http {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    void expires_after(Clock::duration limit) {
        ticks_.store((Clock::now() + limit).time_since_epoch().count(), std::memory_order_relaxed);
    }
    void expires_never() { ticks_.store(kNever, std::memory_order_relaxed); }
    bool passed(Clock::time_point now) const {
        return ticks_.load(std::memory_order_relaxed) <= now.time_since_epoch().count();
    }

private:
    static constexpr Clock::rep kNever = INT64_MAX;
    std::atomic<Clock::rep> ticks_{kNever};
};

// What the sweeper may ask to give up; called on the I/O context's thread.
class Expiring {
public:
    virtual ~Expiring() = default;
    virtual void expire_if_passed(Deadline::Clock::time_point now) = 0;
};

class DeadlineSweeper {
public:
    explicit DeadlineSweeper(boost::asio::io_context& io) : timer_(io) {}

    // Only from the context's own thread. The sweeper keeps no connection alive.
    void watch(std::weak_ptr<Expiring> connection);

private:
    void schedule_sweep();
    void sweep();

    boost::asio::steady_timer timer_;
    std::vector<std::weak_ptr<Expiring>> watched_;
    bool sweeping_ = false;
};

}  // namespace brix::http
