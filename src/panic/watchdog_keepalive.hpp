// systemd's watchdog, kept by the pulse. At each pulse it looks whether every beat the previous
// pulse posted onto the server's I/O loops has run: when so, the loops turn, WATCHDOG=1 goes out
// (at most once a keep-alive interval, half the watchdog's timeout) and new beats are posted; when
// not, the pings stop and systemd ends the service at its timeout. Nothing is sent before the
// server serves (serve) nor after it stopped (stop), nor without the watchdog.
// Threads: serve and stop from main, pulse from the pulse thread; mutex_ guards post_beats_.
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
    // Runs the beat once on each loop, later, on the loop's own thread; the number of loops.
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
    std::optional<Clock::Steady> last_sent_;
    bool send_failed_ = false;
};

}  // namespace brix::panic
