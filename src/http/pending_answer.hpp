// The connection end of a completion: what a later answer's completion fires into. It holds the
// connection while the answer is awaited (nothing else does: no read or write is under way), and
// lets go of it when fired, or when the server has stopped and abandons what still waits, so a
// completion that fires after that finds nothing to answer and touches nothing of the server.
// Any thread; the lock guards the connection pointer and is held while a fired completion hands
// its work on (a post to the pool or to the connection's I/O thread), so that once abandon has
// returned no completion is still reaching into the server.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "http/completion.hpp"

namespace brix::http {

class HttpSession;

class PendingAnswer final : public Completion::Target, public std::enable_shared_from_this<PendingAnswer> {
public:
    explicit PendingAnswer(std::shared_ptr<HttpSession> session) : session_(std::move(session)) {}

    void finish(Completion::Work work) override;
    void finish_after(std::chrono::steady_clock::duration delay, Completion::Work work) override;
    // For a server whose threads have all stopped: the connection goes now, unanswered.
    void abandon();

private:
    std::mutex mutex_;
    std::shared_ptr<HttpSession> session_;  // guarded by mutex_; empty once fired or abandoned
};

}  // namespace brix::http
