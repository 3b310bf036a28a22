#include "http/deadline_sweeper.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace brix::http {
namespace {

using namespace std::chrono_literals;

// Counts how often the sweep asked it to give up.
class Watched : public Expiring {
public:
    void expire_if_passed(Deadline::Clock::time_point now) override {
        if (deadline.passed(now)) {
            ++expired;
            deadline.expires_never();
        }
    }
    Deadline deadline;
    int expired = 0;
};

TEST(DeadlineSweeper, OnlyPassedDeadlinesExpireOnceEach) {
    boost::asio::io_context io(1);
    DeadlineSweeper sweeper(io);
    auto overdue = std::make_shared<Watched>();
    auto later = std::make_shared<Watched>();
    auto idle = std::make_shared<Watched>();
    auto gone = std::make_shared<Watched>();
    overdue->deadline.expires_after(0s);
    later->deadline.expires_after(1h);
    gone->deadline.expires_after(0s);
    for (const auto& watched : {overdue, later, idle, gone}) sweeper.watch(watched);
    gone.reset();  // a connection that ended is skipped

    // Two sweeps, each one timer wait; the time allowed is for a loaded machine.
    EXPECT_EQ(io.run_one_for(10s), 1u);
    EXPECT_EQ(io.run_one_for(10s), 1u);

    EXPECT_EQ(overdue->expired, 1);
    EXPECT_EQ(later->expired, 0);
    EXPECT_EQ(idle->expired, 0);

    // With nothing left to watch the sweeps stop, and the context runs out of work.
    overdue.reset();
    later.reset();
    idle.reset();
    EXPECT_EQ(io.run_for(10s), 1u);  // the last sweep, then nothing
}

}  // namespace
}  // namespace brix::http
