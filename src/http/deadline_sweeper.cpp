/*
 * Walks a list of weakly held connections on a repeating timer. The first watch starts the timer,
 * and each sweep arms it again while entries remain. Once the list is empty sweeping_ turns false,
 * which lets the next watch start it anew.
 */
#include "http/deadline_sweeper.hpp"

namespace brix::http {

namespace {

constexpr auto kSweepInterval = std::chrono::milliseconds(250);

}  // namespace

void DeadlineSweeper::watch(std::weak_ptr<Expiring> connection) {
    watched_.push_back(std::move(connection));
    if (!sweeping_) schedule_sweep();
}

void DeadlineSweeper::schedule_sweep() {
    sweeping_ = true;
    timer_.expires_after(kSweepInterval);
    timer_.async_wait([this](boost::system::error_code ec) {
        // A cancelled wait also lands here, with an error, and must not touch the members.
        if (!ec) sweep();
    });
}

void DeadlineSweeper::sweep() {
    const auto now = Deadline::Clock::now();
    for (std::size_t i = 0; i < watched_.size();) {
        if (auto connection = watched_[i].lock()) {
            connection->expire_if_passed(now);
            ++i;
        } else {
            // Gone connections leave by swapping with the last entry; order does not matter.
            watched_[i] = std::move(watched_.back());
            // The index stays put, so the entry moved into this slot is examined next.
            watched_.pop_back();
        }
    }
    if (watched_.empty())
        sweeping_ = false;
    else
        schedule_sweep();
}

}  // namespace brix::http
