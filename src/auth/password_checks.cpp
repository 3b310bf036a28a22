#include "auth/password_checks.hpp"

#include <exception>
#include <utility>

#include "logger/process_log.hpp"

namespace brix::auth {

PasswordChecks::Place::~Place() {
    if (checks_) checks_->give_back();
}

void PasswordChecks::Place::run(Job check, Job then) && {
    std::exchange(checks_, nullptr)->run({std::move(check), std::move(then)});
}

PasswordChecks::~PasswordChecks() {
    std::vector<platform::WorkerThread> threads;
    {
        std::lock_guard lock(mutex_);
        threads = std::move(threads_);
    }
    for (auto& thread : threads) thread.request_stop();
    threads.clear();  // joins
}

std::optional<PasswordChecks::Place> PasswordChecks::try_reserve() {
    std::lock_guard lock(mutex_);
    if (reserved_ >= kConcurrent) return std::nullopt;
    ++reserved_;
    return Place(*this);
}

void PasswordChecks::give_back() {
    std::lock_guard lock(mutex_);
    --reserved_;
}

void PasswordChecks::run(Work work) {
    {
        std::lock_guard lock(mutex_);
        while (threads_.size() < kConcurrent) {
            auto thread = platform::WorkerThread::start(
                "password-check", [this](std::stop_token stop) { serve(stop); }, ThreadFailure::kEndsThread);
            if (!thread) break;
            threads_.push_back(std::move(*thread));
        }
        if (!threads_.empty()) {
            waiting_.push_back(std::move(work));
            wake_.notify_one();
            return;
        }
    }
    // No thread to be had: the check runs here rather than not at all.
    work.check();
    give_back();
    work.then();
}

void PasswordChecks::serve(std::stop_token stop) {
    static const auto log = log::target("brix_server::api::auth");
    while (true) {
        Work work;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return !waiting_.empty(); })) return;
            work = std::move(waiting_.front());
            waiting_.pop_front();
        }
        try {
            work.check();
            work.check = nullptr;
            give_back();
            work.then();
        } catch (const std::exception& error) {
            // A check that threw has not given its place back yet.
            if (work.check) give_back();
            log->error("password check failed: {}", error.what());
        }
    }
}

}  // namespace brix::auth
