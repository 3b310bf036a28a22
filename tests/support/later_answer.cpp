/*
 * Runs a later answer to its end without a connection. fired_completion starts the answer with a
 * catcher as the completion's target and blocks until work arrives, and awaited then runs that
 * work on the calling thread. The catcher's mutex and condition variable let the completion fire
 * from another thread.
 */
#include "support/later_answer.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "http/answer_errors.hpp"

namespace brix::test {
namespace {

// Stands in for the connection: keeps what the completion is fired with.
class CompletionCatcher final : public http::Completion::Target {
public:
    void finish(http::Completion::Work work) override { finish_after({}, std::move(work)); }
    void finish_after(std::chrono::steady_clock::duration delay, http::Completion::Work work) override {
        std::lock_guard lock(mutex_);
        fired_.emplace(FiredCompletion{delay, std::move(work)});
        changed_.notify_all();
    }
    std::optional<FiredCompletion> await() {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so a completion fired while start was still
        // running is not missed.
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return fired_.has_value(); });
        return std::exchange(fired_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<FiredCompletion> fired_;
};

}  // namespace

std::optional<FiredCompletion> fired_completion(http::Response& later) {
    // Only a pointer into the response is taken, so the caller still holds the response
    // afterwards; awaited needs it for adopt_amendments.
    auto* body = std::get_if<http::LaterBody>(&later.body());
    if (!body) return std::nullopt;
    auto catcher = std::make_shared<CompletionCatcher>();
    body->start(http::Completion(catcher));
    return catcher->await();
}

http::Response awaited(http::Response response) {
    if (!std::holds_alternative<http::LaterBody>(response.body())) return response;
    auto fired = fired_completion(response);
    // Reached only after the 10 s wait, as the body is known to be a later one here.
    if (!fired) return http::Response::text(504, "the later answer never came");
    try {
        auto answer = fired->work();
        answer.adopt_amendments(std::move(response));
        return answer;
    } catch (...) {
        // Has to be called inside the handler, while the exception is still current.
        return http::current_exception_answer();
    }
}

}  // namespace brix::test
