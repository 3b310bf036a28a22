// systemd's watchdog, kept by the pulse. Once a keep-alive interval (half the watchdog's timeout)
// it looks whether every beat it posted onto the server's I/O loops and its blocking pool an
// interval before (at the first look, a pulse before) has run: when so, the server turns, WATCHDOG=1 goes out and new
// beats are posted; when not, the pings stop until they have run, and systemd ends a server that no longer turns at its
// timeout. The pulses in between only wait, so an idle server wakes for the beats once an interval. Nothing is sent
// before the server serves (serve) nor after it stopped (stop), nor without the watchdog. Threads: serve and stop from
// main, pulse from the pulse thread; mutex_ guards post_beats_.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "clock/clock.hpp"
#include "platform/systemd_notify.hpp"

namespace brix::panic {

class WatchdogKeepalive {
public:
    // Runs the beat once on each loop and on the pool, later, on their own threads; the number of
    // runs to come.
    using PostBeats = std::function<std::size_t(const std::function<void()>& beat)>;

    explicit WatchdogKeepalive(const platform::SystemdNotify& notify) : notify_(notify) {}

    std::optional<std::chrono::microseconds> interval() const { return notify_.keepalive_interval(); }

    void serve(PostBeats post_beats);
    void stop();

    // One look, from the pulse's thread.
    void pulse(Clock::Steady now);

private:
    const platform::SystemdNotify& notify_;
    std::mutex mutex_;
    PostBeats post_beats_;
    // Owned by the pulse's thread; the beats hold the counter they report to.
    std::shared_ptr<std::atomic<std::size_t>> beats_run_;
    std::size_t beats_posted_ = 0;
    std::optional<Clock::Steady> next_look_;
    bool pinged_ = false;
    bool send_failed_ = false;
};

}  // namespace brix::panic
