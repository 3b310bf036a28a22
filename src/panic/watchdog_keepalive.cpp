#include "panic/watchdog_keepalive.hpp"

#include "logger/process_log.hpp"
#include "text/sanitize_for_log.hpp"

namespace brix::panic {

void WatchdogKeepalive::serve(PostBeats post_beats) {
    std::lock_guard lock(mutex_);
    post_beats_ = std::move(post_beats);
}

void WatchdogKeepalive::stop() {
    std::lock_guard lock(mutex_);
    post_beats_ = nullptr;
}

void WatchdogKeepalive::pulse(Clock::Steady now) {
    const auto every = interval();
    if (!every) return;
    PostBeats post;
    {
        std::lock_guard lock(mutex_);
        post = post_beats_;
    }
    if (!post) {
        beats_run_.reset();
        next_look_.reset();
        pinged_ = false;
        return;
    }
    if (next_look_ && now < *next_look_) return;
    const bool turned = beats_run_ && beats_run_->load() == beats_posted_;
    if (turned) {
        pinged_ = true;
        auto sent = notify_.send("WATCHDOG=1");
        // Said once per run of failures: the pulse comes every few seconds.
        if (!sent && !send_failed_)
            log::target("brix_server")->warn("systemd watchdog: {}", text::sanitize_for_log(sent.error()));
        send_failed_ = !sent;
    }
    // A loop that has not run its beat yet gets no second one: the beats would only pile up.
    if (beats_run_ && !turned) return;
    beats_run_ = std::make_shared<std::atomic<std::size_t>>(0);
    beats_posted_ = post([counter = beats_run_] { counter->fetch_add(1); });
    // The first look comes at the next pulse, so the first ping follows readiness closely (the
    // watchdog runs from the start of the process); later ones once an interval.
    next_look_ = pinged_ ? now + *every : now;
}

}  // namespace brix::panic
