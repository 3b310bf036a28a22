// One HTTP/1.1 connection: reads a request head, lets the application decide on the head alone
// whether the request is admitted before any body byte is read (a refusal is answered at once
// and the connection ends with it), reads the body under the route's limit, runs the application
// on the blocking pool, writes the answer, and goes on with the next request on the same
// connection (keep-alive; pipelined requests are answered in order).
//
// A later answer (Response::later) is awaited with no thread held: its completion runs the work
// on the pool, and the answer is written on the connection's own I/O thread. A client that goes
// away meanwhile costs only its own answer; what it waited on goes on for the others.
//
// Who may touch the connection: the I/O thread while reading, and the pool thread from the
// moment the request is handed over (requests whose chain never blocks, such as the web files,
// are answered on the I/O thread itself). The pool thread writes whole answers itself (a
// non-blocking write, files past a few pages by sendfile; what the socket does not take at once
// goes on asynchronously) and starts the next read, so a request costs one hand-over between
// threads. Streams and upgrades go back to the I/O thread. Every read and write has a deadline
// kept by the I/O context's sweeper, so a silent or slow peer cannot hold the connection for
// long; the lock below is all that the sweep and a graceful stop share with a pool thread
// starting an operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/application.hpp"
#include "http/blocking_pool.hpp"
#include "http/connection_registry.hpp"
#include "http/deadline_sweeper.hpp"
#include "http/pending_answer.hpp"
#include "http/request_reader.hpp"
#include "http/trusted_proxies.hpp"

namespace brix::http {

// What every connection of one server shares; outlives them all.
struct SessionContext {
    const Application& app;
    BlockingPool& pool;
    ConnectionRegistry& registry;
    // Peers whose X-Forwarded-For names the client a request is for.
    const TrustedProxies& proxies;
};

class HttpSession : public Connection, public Expiring, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket socket, SessionContext& context);
    ~HttpSession() override;

    // Starts reading on the socket's I/O thread; the sweeper is that thread's.
    void start(DeadlineSweeper& sweeper);
    // For a connection past a cap: answers 503 at once and closes, without waiting for anything.
    void refuse_busy();
    const std::string& peer() const { return peer_; }
    bool from_proxy() const { return from_proxy_; }
    void shut_down() override;
    void shed() override;
    void abandon() override;
    void expire_if_passed(Deadline::Clock::time_point now) override;

private:
    void do_read_head();
    // Parses what came of the head; reads more, or goes on with it on the I/O thread.
    void continue_head(std::unique_lock<std::mutex>& lock, bool just_received);
    void on_head(ReadResult step);
    void do_admit();
    void do_read_body();
    void start_body();
    // When the body read so far must have been followed by more.
    Deadline::Clock::time_point body_deadline() const;
    void continue_body();
    void do_handle(BodyStatus body_status);
    // The gate admitted the request with a session: the connection leaves the places without one.
    void note_identity(const Request& request);
    Request request_for(const RequestMessage::header_type& head, BodyStatus body_status) const;
    Response run_application(Request& request) const;
    void answer(Response response);
    void on_handed_back();

    friend class PendingAnswer;
    void wait_for_completion(std::function<void(Completion)> start);
    // Takes the session's reference along with the work, so that the thread which finished the
    // wait (a pass the server does not join) never holds the session's last reference.
    static void do_later_work(std::shared_ptr<HttpSession> self, Completion::Work work);
    void do_wait(std::chrono::steady_clock::duration delay, Completion::Work work,
                 std::shared_ptr<PendingAnswer> pending);
    void on_later_answer(Response answer);
    void do_watch_client();
    void on_client_readable(boost::beast::error_code ec);

    // Sends head and piece_ (empty for a HEAD request), which is content_length bytes otherwise.
    void send_whole(std::uint64_t content_length);
    void send_rest(std::size_t written);
    // Sends head and file, from the page cache straight to the socket.
    void send_file(std::uint64_t length);
    void continue_file();
    void do_next_chunk();
    void on_chunk(std::optional<std::string> chunk);
    void on_stream_failed();
    void do_upgrade(std::shared_ptr<WebSocketHandler> handler);
    void on_written(boost::beast::error_code ec);
    void do_refuse(unsigned status);
    void do_close();
    void do_drain();

    std::string head_for(std::optional<std::uint64_t> content_length) const;
    bool head_only() const;
    // Sets the deadline and starts the operation under the lock, so the sweep sees either no
    // deadline or one whose operation is under way.
    template <class Start>
    void with_deadline(Deadline::Clock::duration limit, Start start);

    boost::asio::ip::tcp::socket socket_;
    SessionContext& context_;
    std::string peer_;
    const bool from_proxy_;
    // The address the current request came from: the peer, or the client a proxy names.
    std::string client_;
    RequestReader reader_;
    RequestMessage message_;
    std::optional<std::uint64_t> declared_length_;
    std::size_t body_limit_ = 0;
    bool keep_alive_ = false;
    bool proven_ = false;
    Deadline::Clock::time_point body_started_;
    std::uint64_t body_received_ = 0;
    bool reading_body_ = false;  // on the I/O thread only

    std::mutex mutex_;
    Deadline deadline_;
    bool waiting_for_head_ = false;  // guarded by mutex_
    std::atomic<bool> closing_{false};

    // The answer being written.
    std::optional<Response> response_;
    std::string head_;
    std::string piece_;
    std::uint64_t body_sent_ = 0;
    std::uint64_t file_remaining_ = 0;

    // A later answer's wait: its completion's end, and the timer of a timed one.
    std::weak_ptr<PendingAnswer> pending_;
    std::optional<boost::asio::steady_timer> wait_timer_;
    // The watch for the client leaving meanwhile; touched on the I/O thread only, but for
    // later_answered_'s reset when the wait begins.
    bool later_answered_ = false;
    bool watching_client_ = false;
    bool client_left_ = false;
};

}  // namespace brix::http
