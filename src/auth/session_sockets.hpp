// The WebSockets open under each user's sessions. A socket is admitted once, at its upgrade, so
// what ends the session must end the socket too: a logout, a password change, the user's
// deletion or a restored users table closes every socket of the user at once, and a socket lives
// no longer than the session that opened it (the expiry pass closes it then). A socket asks its
// lease before it acts for its user, so nothing it received is acted on once the end is recorded.
//
// Threads: any. The lock guards the list of leases only; the sockets are closed after it is
// released (a close is a hand-over to the connection's thread, never a wait). A lease's state is
// one atomic flag, read by its socket's thread without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "auth/claims.hpp"
#include "clock/clock.hpp"
#include "http/websocket.hpp"

namespace brix::auth {

// Who opened a socket, and until when the session that admitted it lasts.
struct SocketHolder {
    std::string user_id;
    Clock::System session_end;
};

// The holder of a socket the gate admitted with these claims, at now. A session token's claims
// end when the gate stops taking the token (exp and its leeway). A stream token's carry no end of
// the session that minted it; that session ended one session lifetime after it began at the
// latest, and began before now, so the socket lasts no longer than that from now.
SocketHolder socket_holder(const Claims& claims, Clock::System now);

class SessionSockets {
public:
    // One open socket's right to act for its user.
    class Lease {
    public:
        Lease(SocketHolder holder, std::shared_ptr<http::WebSocketChannel> channel);
        // False once the user's sessions ended, or past the session's end.
        bool lasts(Clock::System now) const;

    private:
        friend class SessionSockets;
        void end(const http::CloseStatus& status);

        const SocketHolder holder_;
        const std::shared_ptr<http::WebSocketChannel> channel_;
        std::atomic<bool> ended_{false};
    };

    // Registers a socket opened by the holder; it stays registered while its socket keeps the
    // lease.
    std::shared_ptr<Lease> open(SocketHolder holder, std::shared_ptr<http::WebSocketChannel> channel);

    // The user's sessions just ended: each of the user's sockets closes "Session ended".
    void end_sessions_of(std::string_view user_id);
    // Every session may have ended (the users table was replaced): every socket closes.
    void end_all();
    // One pass: the sockets whose session ended before now close "Session expired".
    void end_expired(Clock::System now);
    // end_expired whenever the earliest session of an open socket ends, until the stop. With no
    // socket open it sleeps until one is registered.
    void run_expiry(const Clock& clock, std::stop_token stop);

private:
    template <typename Ends>
    void end_where(Ends ends, const http::CloseStatus& status);
    // How long the expiry pass may sleep from now; `wake` ends the sleep when a socket is
    // registered meanwhile.
    std::chrono::nanoseconds next_expiry_wait(Clock::System now, std::stop_source wake);

    std::mutex mutex_;
    std::vector<std::weak_ptr<Lease>> leases_;  // guarded by mutex_
    std::optional<std::stop_source> wake_;      // guarded by mutex_: the sleeping pass's
};

// Close code 1008 (policy violation): the socket's right to act has ended.
inline constexpr std::uint16_t kSessionEndCloseCode = 1008;

}  // namespace brix::auth
