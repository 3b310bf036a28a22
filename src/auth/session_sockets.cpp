/*
 * Tracks the open sockets as leases and closes them when their session ends. The list holds weak
 * pointers, so a lease lives only as long as someone outside keeps it. Every ending goes through
 * end_where, which picks leases under the lock and closes their channels after releasing it.
 * run_expiry sleeps until the earliest session end, and open cuts that sleep short through the
 * stored stop source.
 */
#include "auth/session_sockets.hpp"

#include <algorithm>

#include "auth/session_token.hpp"

namespace brix::auth {
namespace {

// The longest sleep while a socket is open: the wall clock may step forward meanwhile, and a
// session's end is a wall-clock time.
constexpr std::chrono::seconds kLongestExpiryWait{60};
// The sleep while none is: there is nothing to expire, and a registration ends it early.
constexpr std::chrono::hours kIdleExpiryWait{24};

}  // namespace

SocketHolder socket_holder(const Claims& claims, Clock::System now) {
    using std::chrono::seconds;
    if (claims.exp == 0) return {claims.sub, now + seconds(kSessionLifetimeSecs)};
    // Adds the same leeway decode_claims grants: an exp of 1000 with 60 seconds of leeway ends the
    // session at 1060.
    const auto end = Clock::System(seconds(claims.exp)) + seconds(jwt_validation().leeway_secs);
    return {claims.sub, end};
}

SessionSockets::Lease::Lease(SocketHolder holder, std::shared_ptr<http::WebSocketChannel> channel)
    : holder_(std::move(holder)), channel_(std::move(channel)) {}

// Compares the time as well as the flag, so a lease stops at its end even before the expiry pass
// reaches it.
bool SessionSockets::Lease::lasts(Clock::System now) const {
    return !ended_.load() && now < holder_.session_end;
}

void SessionSockets::Lease::end(const http::CloseStatus& status) {
    // The exchange lets one caller through: when a logout and the expiry pass meet, the channel is
    // closed once, with the first one's status.
    if (!ended_.exchange(true)) channel_->close_with(status);
}

std::shared_ptr<SessionSockets::Lease> SessionSockets::open(SocketHolder holder,
                                                            std::shared_ptr<http::WebSocketChannel> channel) {
    auto lease = std::make_shared<Lease>(std::move(holder), std::move(channel));
    std::optional<std::stop_source> wake;
    {
        const std::lock_guard lock(mutex_);
        // Leases of sockets that have gone are dropped here, so the list never outgrows the open sockets.
        std::erase_if(leases_, [](const auto& held) { return held.expired(); });
        leases_.push_back(lease);
        // Taken out under the lock, so one registration wakes a given sleep; the stop is requested
        // after the lock is released because it runs the stop callbacks on this thread.
        wake = std::exchange(wake_, std::nullopt);
    }
    // The expiry pass sleeps no longer than this session lasts.
    if (wake) wake->request_stop();
    return lease;
}

template <typename Ends>
void SessionSockets::end_where(Ends ends, const http::CloseStatus& status) {
    std::vector<std::shared_ptr<Lease>> ending;
    {
        const std::lock_guard lock(mutex_);
        std::erase_if(leases_, [&](const auto& held) {
            const auto lease = held.lock();
            if (!lease) return true;
            if (!ends(*lease)) return false;
            // The strong reference keeps the lease alive until it is ended below, after it has
            // left the list.
            ending.push_back(lease);
            return true;
        });
    }
    for (const auto& lease : ending) lease->end(status);
}

void SessionSockets::end_sessions_of(std::string_view user_id) {
    end_where([user_id](const Lease& lease) { return lease.holder_.user_id == user_id; },
              {kSessionEndCloseCode, "Session ended"});
}

void SessionSockets::end_all() {
    end_where([](const Lease&) { return true; }, {kSessionEndCloseCode, "Session ended"});
}

void SessionSockets::end_expired(Clock::System now) {
    // Includes the exact end, matching lasts, which is already false at that instant.
    end_where([now](const Lease& lease) { return lease.holder_.session_end <= now; },
              {kSessionEndCloseCode, "Session expired"});
}

std::chrono::nanoseconds SessionSockets::next_expiry_wait(Clock::System now, std::stop_source wake) {
    const std::lock_guard lock(mutex_);
    // Stored under the same lock as the scan below: a socket registered later finds this source
    // and ends the sleep, one registered earlier is in the scan.
    wake_ = std::move(wake);
    std::optional<Clock::System> earliest;
    for (const auto& held : leases_) {
        const auto lease = held.lock();
        if (!lease || lease->ended_.load()) continue;
        if (!earliest || lease->holder_.session_end < *earliest) earliest = lease->holder_.session_end;
    }
    if (!earliest) return kIdleExpiryWait;
    // An end already past gives zero, so the pass runs at once; one ten minutes away gives 60
    // seconds, after which the wait is worked out anew.
    return std::clamp<std::chrono::nanoseconds>(*earliest - now, std::chrono::nanoseconds::zero(), kLongestExpiryWait);
}

void SessionSockets::run_expiry(const Clock& clock, std::stop_token stop) {
    while (!stop.stop_requested()) {
        // A new source each round, since a stop once requested cannot be taken back.
        std::stop_source wake;
        // If stop was requested after the loop's test, the callback runs right here and the wait
        // below starts with its token already stopped.
        const std::stop_callback forward_stop(stop, [wake]() mutable { wake.request_stop(); });
        (void)clock.wait_for(next_expiry_wait(clock.system_now(), wake), wake.get_token());
        end_expired(clock.system_now());
    }
}

}  // namespace brix::auth
