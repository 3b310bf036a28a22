/*
 * Fires or drops a waiting connection: finish and abandon each empty session_ under the lock, so
 * the first to come wins, while finish_after leaves it in place.
 */
#include "http/pending_answer.hpp"

#include <utility>

#include "http/http_session.hpp"

namespace brix::http {

void PendingAnswer::finish(Completion::Work work) {
    std::lock_guard lock(mutex_);
    if (auto session = std::exchange(session_, nullptr))
        HttpSession::do_later_work(std::move(session), std::move(work));
}

void PendingAnswer::finish_after(std::chrono::steady_clock::duration delay, Completion::Work work) {
    std::lock_guard lock(mutex_);
    if (session_) session_->do_wait(delay, std::move(work), shared_from_this());
}

void PendingAnswer::abandon() {
    // Declared outside the locked block, so a last reference is released only after mutex_ is.
    std::shared_ptr<HttpSession> session;
    {
        std::lock_guard lock(mutex_);
        session = std::move(session_);
    }
}

}  // namespace brix::http
