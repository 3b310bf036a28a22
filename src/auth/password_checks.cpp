/*
 * Runs password checks on threads of their own while limiting how many run at once. A caller gets
 * a Place from try_reserve() or waits for one through reserve(), then spends it on run(), which
 * calls the Answer when the check ends. A finished check hands its place to the next waiter, and a
 * watcher thread refuses waiters and gives up on checks that take too long. All of it meets in
 * State under one mutex, and the callbacks are called with that mutex released.
 */
#include "auth/password_checks.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "logger/process_log.hpp"
#include "platform/named_thread.hpp"
#include "platform/worker_thread.hpp"

namespace brix::auth {

namespace {

using CheckClock = std::chrono::steady_clock;

}  // namespace

// Held by shared_ptr from the PasswordChecks, its places and the check threads, so a detached
// check can still finish after the PasswordChecks is gone.
struct PasswordChecks::State : std::enable_shared_from_this<State> {
    struct Waiter {
        Granted granted;
        CheckClock::time_point until;
    };
    struct Running {
        Answer answer;  // empty once answered
        CheckClock::time_point overdue_at;
        bool place_given_back = false;
    };

    explicit State(Limits given) : limits(given) {}

    // Under the lock: wakes whoever waits for a change.
    void changed() {
        // The watcher compares this number with the one it saw before sleeping, so it can tell a
        // real change from a spurious wake.
        ++generation;
        wake.notify_all();
    }

    // Under the lock: the place of a check that ended (or was given up on) goes to the first
    // waiter, whose grant the caller makes once the lock is released; with none, it is free.
    std::optional<Granted> pass_on_place() {
        // A place handed to a waiter stays counted in reserved; the count falls only when both
        // lines are empty.
        for (auto* line : {&first_in_line, &others}) {
            if (line->empty()) continue;
            auto granted = std::move(line->front().granted);
            line->pop_front();
            return granted;
        }
        --reserved;
        return std::nullopt;
    }
    // Takes its own reference, which keeps the mutex and the lines alive until the grant has been
    // made.
    void give_back(std::shared_ptr<State> self) {
        std::optional<Granted> next;
        {
            std::lock_guard lock(mutex);
            next = pass_on_place();
        }
        if (next) (*next)(Place(std::move(self)));
    }

    // Under the lock: the watcher of waits and overdue checks runs from the first that needs it,
    // and never again once the checks are stopped (a check handing on its place meanwhile).
    bool watching() {
        // The stopped test matters because the destructor moves the watcher out, and an empty
        // optional alone would start another one.
        if (!watcher && !stopped) {
            auto started = platform::WorkerThread::start(
                "password-queue", [this](std::stop_token stop) { watch(stop); }, ThreadFailure::kEndsThread);
            if (started) watcher = std::move(*started);
        }
        return watcher.has_value();
    }
    void watch(std::stop_token stop);

    const Limits limits;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::size_t reserved = 0;
    // Checks still running after their place was given back. Their cap limits the checks running
    // at once to kConcurrent plus kMaxOverdue.
    std::size_t overdue = 0;
    std::deque<Waiter> first_in_line;
    std::deque<Waiter> others;
    // A list, so the iterator a check thread holds to its entry stays valid while other entries
    // come and go.
    std::list<Running> running;
    // Finished checks whose Answer is being called right now; the destructor waits for this to
    // reach 0.
    std::size_t answering = 0;
    std::uint64_t generation = 0;
    bool stopped = false;
    std::optional<platform::WorkerThread> watcher;
};

namespace {

const auto& checks_log() {
    static const auto log = log::target("brix_server::api::auth");
    return log;
}

}  // namespace

// Refuses the waiters whose time is up and gives up on checks past theirs, until stopped.
void PasswordChecks::State::watch(std::stop_token stop) {
    auto& state = *this;
    while (true) {
        std::vector<Granted> refused;
        std::vector<Answer> given_up;
        std::vector<Granted> granted;
        {
            std::unique_lock lock(state.mutex);
            if (stop.stop_requested()) return;
            const auto now = CheckClock::now();
            auto next = now + std::chrono::hours(1);
            for (auto* line : {&state.first_in_line, &state.others}) {
                // Every waiter gets the same queue_wait on a steady clock, so each line is ordered
                // by deadline and only its front needs testing.
                while (!line->empty() && line->front().until <= now) {
                    refused.push_back(std::move(line->front().granted));
                    line->pop_front();
                }
                if (!line->empty()) next = std::min(next, line->front().until);
            }
            for (auto& check : state.running) {
                if (check.overdue_at > now) {
                    next = std::min(next, check.overdue_at);
                    continue;
                }
                // Emptying the answer under the lock claims it: the check thread then finds none,
                // so the caller is not answered twice.
                if (check.answer) given_up.push_back(std::exchange(check.answer, nullptr));
                // At the cap the caller is still answered, but the check keeps its place. A later
                // pass tries again, woken when another check ends and calls changed().
                if (!check.place_given_back && state.overdue < kMaxOverdue) {
                    check.place_given_back = true;
                    ++state.overdue;
                    if (auto waiter = state.pass_on_place()) granted.push_back(std::move(*waiter));
                }
            }
            // Sleeps only when this pass collected nothing; otherwise the callbacks run unlocked
            // and the loop looks at the state afresh.
            if (refused.empty() && given_up.empty() && granted.empty()) {
                // A check starting or finishing or a waiter joining changes what comes next.
                const auto seen = state.generation;
                state.wake.wait_until(lock, stop, next, [&] { return state.generation != seen; });
                continue;
            }
        }
        if (!given_up.empty()) checks_log()->warn("{} password checks ran past their time", given_up.size());
        for (auto& answer : given_up) answer(std::nullopt);
        for (auto& waiter : refused) waiter(std::nullopt);
        for (auto& waiter : granted) waiter(Place(shared_from_this()));
    }
}

PasswordChecks::Place::~Place() {
    if (state_) state_->give_back(std::move(state_));
}

void PasswordChecks::Place::run(Check check, Answer answer) && {
    // Emptying state_ keeps ~Place() from giving the place back; from here the running entry
    // answers for it.
    auto state = std::move(state_);
    std::list<State::Running>::iterator entry;
    {
        std::lock_guard lock(state->mutex);
        entry = state->running.insert(state->running.end(),
                                      {std::move(answer), CheckClock::now() + state->limits.overdue, false});
        (void)state->watching();  // without it, a check is only never given up on
        state->changed();
    }
    auto body = [state, entry, check = std::move(check)]() mutable {
        std::optional<bool> result;
        try {
            // An exception leaves result empty, so the caller gets the same nullopt as for a check
            // given up on.
            result = check();
        } catch (const std::exception& error) {
            checks_log()->error("password check failed: {}", error.what());
        }
        check = nullptr;  // its inputs go with it
        Answer to_give;
        std::optional<Granted> next;
        {
            std::lock_guard lock(state->mutex);
            to_give = std::move(entry->answer);
            // The watcher has already passed this place on, so passing it on again would admit one
            // check too many.
            if (entry->place_given_back) {
                --state->overdue;
            } else {
                next = state->pass_on_place();
            }
            state->running.erase(entry);
            // Counted under the same lock that took the answer, so the destructor sees it either
            // in running or in answering.
            if (to_give) ++state->answering;
            state->changed();
        }
        if (next) (*next)(Place(state));
        if (!to_give) return;
        to_give(result);
        std::lock_guard lock(state->mutex);
        --state->answering;
        state->changed();
    };
    // Shared rather than moved into the thread, so the task is still here to run when no thread
    // could be started.
    auto task = std::make_shared<decltype(body)>(std::move(body));
    // Without a thread of its own, the check runs here rather than not at all.
    if (auto thread = spawn_named_thread("password-check", [task] { (*task)(); })) {
        thread->detach();
    } else {
        (*task)();
    }
}

PasswordChecks::PasswordChecks() : PasswordChecks(Limits{}) {}

PasswordChecks::PasswordChecks(Limits limits) : state_(std::make_shared<State>(limits)) {}

// Stops new waits, drops the callbacks of waiters and unfinished checks without calling them, and
// waits for answers already under way. Checks still running finish on their threads with nobody to
// answer. An Answer must not destroy the PasswordChecks itself, since this would wait for that
// very call to return.
PasswordChecks::~PasswordChecks() {
    std::optional<platform::WorkerThread> watcher;
    std::vector<Granted> waiting;
    std::vector<Answer> unanswered;
    {
        std::unique_lock lock(state_->mutex);
        state_->stopped = true;
        watcher = std::move(state_->watcher);
        for (auto* line : {&state_->first_in_line, &state_->others}) {
            for (auto& waiter : *line) waiting.push_back(std::move(waiter.granted));
            line->clear();
        }
        for (auto& check : state_->running)
            if (check.answer) unanswered.push_back(std::exchange(check.answer, nullptr));
        state_->wake.wait(lock, [this] { return state_->answering == 0; });
    }
    // Called with the mutex free, because watch() has to take it before it looks at the stop
    // request.
    if (watcher) watcher->stop();
}

std::optional<PasswordChecks::Place> PasswordChecks::try_reserve() {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped || state_->reserved >= kConcurrent) return std::nullopt;
    ++state_->reserved;
    return Place(state_);
}

void PasswordChecks::reserve(bool first_in_line, Granted granted) {
    // With a free place, granted runs on the calling thread before reserve() returns.
    if (auto place = try_reserve()) return granted(std::move(place));
    {
        std::lock_guard lock(state_->mutex);
        const bool room = !state_->stopped && state_->first_in_line.size() + state_->others.size() < kMaxWaiting;
        // Without a watcher nothing would enforce the waiter's deadline, so it is refused below,
        // as when the lines are full or the checks are stopped.
        if (room && state_->watching()) {
            auto& line = first_in_line ? state_->first_in_line : state_->others;
            line.push_back({std::move(granted), CheckClock::now() + state_->limits.queue_wait});
            state_->changed();
            return;
        }
    }
    granted(std::nullopt);
}

std::size_t PasswordChecks::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->first_in_line.size() + state_->others.size();
}

}  // namespace brix::auth
