#include "http/http_session.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <expected>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "http/answer_errors.hpp"
#include "http/fail.hpp"
#include "http/response_head.hpp"
#include "http/websocket_session.hpp"

namespace brix::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using namespace std::chrono_literals;

namespace {

// A head must arrive soon after the connection opens or the previous answer went out.
constexpr auto kHeadTimeout = 5s;
// A body may take long over a slow radio link, but must keep coming: its first bytes within
// kBodyGrace, then on average at least kMinBodyBytesPerSecond (a radio link at its worst still
// carries tens of kilobytes a second; a client dripping bytes to hold its place does not), and
// the whole of it within kBodyTimeout. So a sign-in body sent a byte at a time is cut after
// about five seconds, not a minute.
constexpr auto kBodyGrace = 5s;
constexpr std::uint64_t kMinBodyBytesPerSecond = 1024;
constexpr auto kBodyTimeout = 60s;
// Answers may be large over a slow radio link, but not endless.
constexpr auto kWriteTimeout = 60s;
// A refused connection is told to come back soon: places free up within seconds.
constexpr std::string_view kBusyRetryAfterSecs = "1";
// How long a closing connection keeps reading what the peer still sends, so the peer sees our
// answer instead of a reset.
constexpr auto kLingerTimeout = 2s;
// Files up to this size are read and go out in one write together with the head; larger ones
// go from the page cache to the socket (sendfile), which saves a copy of every byte.
constexpr std::uint64_t kFileInOneWrite = 16 * 1024;
// A buffer past this size (a large answer) is not kept for the rest of the connection.
constexpr std::size_t kKeptBuffer = 256 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string peer_text(const asio::ip::tcp::socket& socket) {
    beast::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    return ec ? "unknown" : endpoint.address().to_string();
}

// Reads exactly length bytes at offset; false when the file ended early or failed.
bool read_at(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
    bool complete = true;
    out.resize_and_overwrite(length, [&](char* data, std::size_t) {
        std::size_t done = 0;
        while (done < length) {
            const auto n = ::pread(fd, data + done, length - done, static_cast<off_t>(offset + done));
            if (n <= 0) {
                complete = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        return done;
    });
    return complete;
}

// Writes as much of head and body as the socket takes without waiting: the bytes written, or
// the error that ended the connection.
std::expected<std::size_t, beast::error_code> write_without_waiting(int fd, std::string_view head,
                                                                    std::string_view body, int flags = 0) {
    std::size_t written = 0;
    const std::size_t total = head.size() + body.size();
    while (written < total) {
        std::array<iovec, 2> parts{};
        std::size_t count = 0;
        if (written < head.size()) parts[count++] = {const_cast<char*>(head.data()) + written, head.size() - written};
        const std::size_t body_done = written > head.size() ? written - head.size() : 0;
        if (body_done < body.size())
            parts[count++] = {const_cast<char*>(body.data()) + body_done, body.size() - body_done};
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = count;
        const auto n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL | flags);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return std::unexpected(beast::error_code(errno, boost::system::system_category()));
    }
    return written;
}

// What the client's end of the connection shows, read without taking anything from it.
enum class ClientEnd {
    kQuiet,    // nothing new
    kSending,  // the next request is coming (pipelined)
    // Closed or reset: what it sent is all there will be. A client that half-closes and still
    // waits for its answer reads the same; like other servers, this one takes it as gone.
    kGone,
};

ClientEnd client_end(int fd) {
    char byte = 0;
    while (true) {
        const auto n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return ClientEnd::kSending;
        if (n == 0) return ClientEnd::kGone;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? ClientEnd::kQuiet : ClientEnd::kGone;
    }
}

}  // namespace

HttpSession::HttpSession(asio::ip::tcp::socket socket, SessionContext& context)
    : socket_(std::move(socket)),
      context_(context),
      peer_(peer_text(socket_)),
      from_proxy_(context.proxies.contains(peer_)),
      client_(peer_) {}

HttpSession::~HttpSession() {
    if (response_) response_->finish(body_sent_);
    context_.registry.remove(this);
}

void HttpSession::start(DeadlineSweeper& sweeper) {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this(), &sweeper] {
        sweeper.watch(self);
        self->do_read_head();
    });
}

void HttpSession::refuse_busy() {
    Response busy(503);
    busy.headers().set("Retry-After", std::string(kBusyRetryAfterSecs));
    const auto head = response_head(busy, {.content_length = 0, .keep_alive = false});
    const int fd = socket_.native_handle();
    // A new connection's send buffer takes the few bytes at once.
    (void)write_without_waiting(fd, head, {});
    ::shutdown(fd, SHUT_WR);
    // What the peer already sent is dropped, so closing does not reset the answer away.
    std::array<char, 4096> discard{};
    while (::recv(fd, discard.data(), discard.size(), MSG_DONTWAIT) > 0) {
    }
}

void HttpSession::shut_down() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        std::lock_guard lock(self->mutex_);
        self->closing_ = true;
        // A connection between requests has nothing in flight and closes now; one in the middle
        // of a request finishes its answer first.
        if (self->waiting_for_head_ && self->reader_.idle()) {
            beast::error_code ec;
            self->socket_.cancel(ec);
        }
    });
}

void HttpSession::shed() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        std::lock_guard lock(self->mutex_);
        self->closing_ = true;
        // Nothing was asked of it yet: nothing to answer, and its descriptor is wanted now.
        if (self->waiting_for_head_ || self->reading_body_) {
            beast::error_code ec;
            self->socket_.close(ec);
        }
    });
}

void HttpSession::abandon() {
    if (const auto pending = pending_.lock()) pending->abandon();
}

void HttpSession::expire_if_passed(Deadline::Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!deadline_.passed(now)) return;
    deadline_.expires_never();
    // The operation under way ends as cancelled, and the connection with it.
    beast::error_code ec;
    socket_.cancel(ec);
}

template <class Start>
void HttpSession::with_deadline(Deadline::Clock::duration limit, Start start) {
    std::lock_guard lock(mutex_);
    deadline_.expires_after(limit);
    start();
}

void HttpSession::do_read_head() {
    context_.registry.idle(this);
    std::unique_lock lock(mutex_);
    if (closing_) {
        lock.unlock();
        return do_close();
    }
    reader_.start_request();
    waiting_for_head_ = true;
    deadline_.expires_after(kHeadTimeout);
    continue_head(lock, false);
}

void HttpSession::continue_head(std::unique_lock<std::mutex>& lock, bool just_received) {
    const auto step = reader_.read_head();
    if (step && *step == ReadStep::kNeedMore) {
        socket_.async_read_some(reader_.read_space(),
                                [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                                    std::unique_lock relock(self->mutex_);
                                    if (ec) {
                                        self->waiting_for_head_ = false;
                                        relock.unlock();
                                        fail(ec, "read head");
                                        return self->do_close();
                                    }
                                    self->reader_.received(bytes);
                                    self->continue_head(relock, true);
                                });
        return;
    }
    waiting_for_head_ = false;
    lock.unlock();
    auto on_head = [self = shared_from_this(), step] { self->on_head(step); };
    if (just_received) return asio::dispatch(socket_.get_executor(), std::move(on_head));
    // A head that was already here (a pipelined request) may have been parsed on a pool thread,
    // or on the I/O thread right after an answer made there: queued, so that a run of pipelined
    // requests answered on the I/O thread does not nest one call deeper for each.
    asio::post(socket_.get_executor(), std::move(on_head));
}

void HttpSession::on_head(ReadResult step) {
    const auto& head = reader_.head();
    if (from_proxy_) {
        std::vector<std::string_view> forwarded_for;
        const auto [first, last] = head.equal_range("X-Forwarded-For");
        for (auto field = first; field != last; ++field) forwarded_for.push_back(field->value());
        client_ = context_.proxies.client_behind(peer_, forwarded_for).value_or(peer_);
        context_.registry.busy(this, client_);
    } else {
        context_.registry.busy(this);
    }
    if (!step) return do_refuse(static_cast<unsigned>(step.error()));
    const std::string_view target = head.target();
    body_limit_ = context_.app.body_limit(head.method_string(), target.substr(0, target.find('?')));
    declared_length_ = reader_.content_length();
    if (!reader_.has_body()) {
        message_ = reader_.take_message();
        return do_handle(BodyStatus::kComplete);
    }
    if (declared_length_ && *declared_length_ > body_limit_) {
        // Nothing of the body is read: the answer comes at once and the connection ends with it.
        closing_ = true;
        message_ = reader_.take_message();
        return do_handle(BodyStatus::kDeclaredTooLarge);
    }
    do_admit();
}

void HttpSession::do_admit() {
    deadline_.expires_never();
    context_.pool.post(
        [self = shared_from_this(), request = request_for(reader_.head(), BodyStatus::kUnread)]() mutable {
            Response response = self->run_application(request);
            self->note_identity(request);
            if (response.status() == 100)
                return asio::post(self->socket_.get_executor(), [self] { self->do_read_body(); });
            // Refused on its head: the body stays unread, and the connection ends with the answer.
            self->closing_ = true;
            self->keep_alive_ = false;
            self->message_ = self->reader_.take_message();
            self->answer(std::move(response));
        });
}

void HttpSession::do_read_body() {
    if (equal_ignoring_case(reader_.head()[bhttp::field::expect], "100-continue")) {
        deadline_.expires_after(kWriteTimeout);
        asio::async_write(socket_, asio::buffer(kContinue),
                          [self = shared_from_this()](beast::error_code e, std::size_t) {
                              if (e) return self->do_close();
                              self->start_body();
                          });
        return;
    }
    start_body();
}

void HttpSession::start_body() {
    // A body still coming holds a place and asks nothing yet, as a head still coming does.
    context_.registry.idle(this);
    reading_body_ = true;
    body_started_ = Deadline::Clock::now();
    body_received_ = 0;
    continue_body();
}

Deadline::Clock::time_point HttpSession::body_deadline() const {
    const auto earned = std::chrono::milliseconds(body_received_ * 1000 / kMinBodyBytesPerSecond);
    return body_started_ + std::min<Deadline::Clock::duration>(kBodyTimeout, kBodyGrace + earned);
}

void HttpSession::continue_body() {
    const auto step = reader_.read_body(body_limit_);
    if (!step) return do_refuse(static_cast<unsigned>(step.error()));
    if (*step == ReadStep::kNeedMore) {
        with_deadline(body_deadline() - Deadline::Clock::now(), [this] {
            socket_.async_read_some(reader_.read_space(),
                                    [self = shared_from_this()](beast::error_code ec, std::size_t bytes) {
                                        if (ec) {
                                            fail(ec, "read body");
                                            return self->do_close();
                                        }
                                        self->body_received_ += bytes;
                                        self->reader_.received(bytes);
                                        self->continue_body();
                                    });
        });
        return;
    }
    reading_body_ = false;
    context_.registry.busy(this);
    message_ = reader_.take_message();
    if (*step == ReadStep::kTooLarge) {
        closing_ = true;
        message_.body().clear();
        return do_handle(BodyStatus::kExceeded);
    }
    do_handle(BodyStatus::kComplete);
}

Request HttpSession::request_for(const RequestMessage::header_type& head, BodyStatus body_status) const {
    Request request = request_from(head);
    request.peer = client_;
    request.body_status = body_status;
    request.declared_length = declared_length_;
    return request;
}

void HttpSession::do_handle(BodyStatus body_status) {
    deadline_.expires_never();
    keep_alive_ = message_.keep_alive() && !closing_;

    Request request = request_for(message_, body_status);
    request.body = std::move(message_.body());

    if (context_.app.answers_on_io_thread(request.path)) {
        Response response = run_application(request);
        return answer(std::move(response));
    }
    // From here until the answer is written, the connection belongs to the pool thread.
    context_.pool.post([self = shared_from_this(), request = std::move(request)]() mutable {
        // A question whose client left while it waited for a thread is not worth the work; an
        // action still runs, as its client may not wait for the answer.
        const bool question = request.method == "GET" || request.method == "HEAD";
        if (question && client_end(self->socket_.native_handle()) == ClientEnd::kGone) return self->do_close();
        Response response = self->run_application(request);
        self->note_identity(request);
        self->answer(std::move(response));
    });
}

void HttpSession::note_identity(const Request& request) {
    if (proven_ || !request.session) return;
    proven_ = true;
    context_.registry.prove(this);
}

Response HttpSession::run_application(Request& request) const {
    try {
        return context_.app.handle(request);
    } catch (...) {
        return current_exception_answer();
    }
}

bool HttpSession::head_only() const {
    return message_.method() == bhttp::verb::head;
}

std::string HttpSession::head_for(std::optional<std::uint64_t> content_length) const {
    return response_head(
        *response_,
        {.version = message_.version() == 10 ? 10u : 11u, .content_length = content_length, .keep_alive = keep_alive_});
}

void HttpSession::answer(Response response) {
    response_.emplace(std::move(response));
    body_sent_ = 0;
    auto& body = response_->body();
    if (auto* text = std::get_if<std::string>(&body)) {
        const auto length = text->size();
        piece_ = head_only() ? std::string() : std::move(*text);
        return send_whole(length);
    }
    if (auto* file = std::get_if<FileBody>(&body); file && (head_only() || file->length <= kFileInOneWrite)) {
        if (head_only()) {
            piece_.clear();
            return send_whole(file->length);
        }
        // Read into the session's buffer, which is reused from answer to answer.
        if (read_at(file->file->get(), file->offset, file->length, piece_)) return send_whole(file->length);
        response_->set_status(500);
        response_->headers().remove("Content-Range");
        piece_.clear();
        return send_whole(0);
    }
    if (auto* file = std::get_if<FileBody>(&body)) return send_file(file->length);
    if (auto* later = std::get_if<LaterBody>(&body)) return wait_for_completion(std::move(later->start));
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->on_handed_back(); });
}

// The placeholder stays in response_ for the layers' amendments; from here until the completion
// fires, nothing runs for this connection but the watch for its client leaving.
void HttpSession::wait_for_completion(std::function<void(Completion)> start) {
    later_answered_ = false;
    auto pending = std::make_shared<PendingAnswer>(shared_from_this());
    pending_ = pending;
    try {
        start(Completion(std::move(pending)));
    } catch (...) {
        // The completion it dropped answers 500; the cause goes to the log.
        (void)current_exception_answer();
    }
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->do_watch_client(); });
}

// A client that closes while its answer is awaited gives its place back at once, and its
// descriptor: a wait that lasts (a hung helper) must not let clients that left pile up.
void HttpSession::do_watch_client() {
    if (later_answered_) return;
    watching_client_ = true;
    socket_.async_wait(asio::ip::tcp::socket::wait_read,
                       [self = shared_from_this()](beast::error_code ec) { self->on_client_readable(ec); });
}

void HttpSession::on_client_readable(beast::error_code ec) {
    watching_client_ = false;
    if (ec || later_answered_) return;
    switch (client_end(socket_.native_handle())) {
        case ClientEnd::kQuiet:
            return do_watch_client();
        case ClientEnd::kSending:
            return;  // still there, with its next request
        case ClientEnd::kGone:
            break;
    }
    client_left_ = true;
    context_.registry.release(this);
    beast::error_code ignored;
    socket_.close(ignored);
}

void HttpSession::do_later_work(std::shared_ptr<HttpSession> self, Completion::Work work) {
    auto& pool = self->context_.pool;
    pool.post([self = std::move(self), work = std::move(work)]() mutable {
        Response response = [&] {
            try {
                return work();
            } catch (...) {
                return current_exception_answer();
            }
        }();
        asio::post(self->socket_.get_executor(),
                   [self, response = std::move(response)]() mutable { self->on_later_answer(std::move(response)); });
    });
}

void HttpSession::do_wait(std::chrono::steady_clock::duration delay, Completion::Work work,
                          std::shared_ptr<PendingAnswer> pending) {
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), delay, work = std::move(work), pending = std::move(pending)]() mutable {
                   self->wait_timer_.emplace(self->socket_.get_executor(), delay);
                   self->wait_timer_->async_wait(
                       [pending = std::move(pending), work = std::move(work)](beast::error_code ec) mutable {
                           if (!ec) pending->finish(std::move(work));
                       });
               });
}

void HttpSession::on_later_answer(Response answer) {
    later_answered_ = true;
    beast::error_code ignored;
    if (watching_client_) socket_.cancel(ignored);
    answer.adopt_amendments(std::move(*response_));
    response_.reset();
    wait_timer_.reset();
    // Nobody to send it to: it ends here, for the access log with nothing sent.
    if (client_left_) return answer.finish(0);
    this->answer(std::move(answer));
}

void HttpSession::send_file(std::uint64_t length) {
    head_ = head_for(length);
    piece_.clear();
    file_remaining_ = length;
    // The head waits in the socket for the first bytes of the file, so both leave in one segment.
    const auto written = write_without_waiting(socket_.native_handle(), head_, {}, MSG_MORE);
    if (!written) return on_written(written.error());
    if (*written == head_.size()) return continue_file();
    with_deadline(kWriteTimeout, [&] {
        asio::async_write(socket_, asio::buffer(head_) + *written,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->on_written(ec);
                              self->continue_file();
                          });
    });
}

void HttpSession::continue_file() {
    const auto& file = std::get<FileBody>(response_->body());
    while (file_remaining_ > 0) {
        auto offset = static_cast<off_t>(file.offset + body_sent_);
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(file_remaining_, 1U << 30));
        const auto n = ::sendfile(socket_.native_handle(), file.file->get(), &offset, count);
        if (n > 0) {
            body_sent_ += static_cast<std::uint64_t>(n);
            file_remaining_ -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            with_deadline(kWriteTimeout, [this] {
                socket_.async_wait(asio::ip::tcp::socket::wait_write,
                                   [self = shared_from_this()](beast::error_code ec) {
                                       if (ec) return self->on_written(ec);
                                       self->continue_file();
                                   });
            });
            return;
        }
        // The length is already promised in the head: a file that shrank can only end the connection.
        keep_alive_ = false;
        if (n == 0) return on_written(asio::error::make_error_code(asio::error::eof));
        return on_written(beast::error_code(errno, boost::system::system_category()));
    }
    on_written({});
}

void HttpSession::send_whole(std::uint64_t content_length) {
    head_ = head_for(content_length);
    const auto written = write_without_waiting(socket_.native_handle(), head_, piece_);
    if (!written) return on_written(written.error());
    send_rest(*written);
}

void HttpSession::send_rest(std::size_t written) {
    if (written == head_.size() + piece_.size()) {
        body_sent_ = piece_.size();
        return on_written({});
    }
    std::array<asio::const_buffer, 2> rest{asio::buffer(head_), asio::buffer(piece_)};
    if (written < head_.size())
        rest[0] += written;
    else
        rest = {asio::const_buffer(), asio::buffer(piece_) + (written - head_.size())};
    with_deadline(kWriteTimeout, [&] {
        asio::async_write(socket_, rest, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec) self->body_sent_ = self->piece_.size();
            self->on_written(ec);
        });
    });
}

void HttpSession::on_handed_back() {
    auto& body = response_->body();
    if (auto* upgrade = std::get_if<WebSocketUpgrade>(&body)) return do_upgrade(std::move(upgrade->handler));

    head_ = head_for(std::nullopt);
    deadline_.expires_after(kWriteTimeout);
    asio::async_write(socket_, asio::buffer(head_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec || self->head_only()) return self->on_written(ec);
        self->do_next_chunk();
    });
}

void HttpSession::do_next_chunk() {
    // The producer may wait for data as long as it likes; only writes have a limit.
    deadline_.expires_never();
    context_.pool.post([self = shared_from_this()] {
        std::optional<std::string> chunk;
        bool failed = false;
        try {
            chunk = std::get<StreamBody>(self->response_->body()).next();
        } catch (...) {
            failed = true;
        }
        asio::post(self->socket_.get_executor(), [self, chunk = std::move(chunk), failed]() mutable {
            if (failed) return self->on_stream_failed();
            self->on_chunk(std::move(chunk));
        });
    });
}

// The answer is already under way: the connection closes without the last chunk, so the
// client sees the body cut short rather than a complete but truncated one.
void HttpSession::on_stream_failed() {
    keep_alive_ = false;
    response_->finish(body_sent_);
    response_.reset();
    do_close();
}

void HttpSession::on_chunk(std::optional<std::string> chunk) {
    if (!chunk) {
        deadline_.expires_after(kWriteTimeout);
        asio::async_write(socket_, bhttp::make_chunk_last(),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
        return;
    }
    // An empty chunk would read as the end of the stream.
    if (chunk->empty()) return do_next_chunk();
    piece_ = std::move(*chunk);
    deadline_.expires_after(kWriteTimeout);
    asio::async_write(socket_, bhttp::make_chunk(asio::buffer(piece_)),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->on_written(ec);
                          self->body_sent_ += self->piece_.size();
                          self->do_next_chunk();
                      });
}

void HttpSession::do_upgrade(std::shared_ptr<WebSocketHandler> handler) {
    if (!beast::websocket::is_upgrade(message_) || !handler) {
        response_->set_status(400);
        piece_.clear();
        return send_whole(0);
    }
    // The WebSocket session keeps its own time limits from here on.
    deadline_.expires_never();
    auto session = std::make_shared<WebSocketSession>(beast::tcp_stream(std::move(socket_)), std::move(handler),
                                                      context_.registry, std::move(*response_));
    response_.reset();
    context_.registry.hand_over(this, session);
    session->run(std::move(message_));
}

void HttpSession::on_written(beast::error_code ec) {
    if (response_) {
        response_->finish(body_sent_);
        response_.reset();
    }
    // A large answer's buffer is not kept for the rest of the connection.
    if (piece_.capacity() > kKeptBuffer) std::string().swap(piece_);
    if (ec) {
        fail(ec, "write");
        return do_close();
    }
    if (!keep_alive_) return do_close();
    do_read_head();
}

void HttpSession::do_refuse(unsigned status) {
    head_ = response_head(Response(static_cast<int>(status)), {.content_length = 0, .keep_alive = false});
    deadline_.expires_after(kWriteTimeout);
    asio::async_write(socket_, asio::buffer(head_),
                      [self = shared_from_this()](beast::error_code, std::size_t) { self->do_close(); });
}

void HttpSession::do_close() {
    beast::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) return;
    // Read and drop whatever the peer still sends until it closes too, or for a short while.
    with_deadline(kLingerTimeout, [this] { do_drain(); });
}

void HttpSession::do_drain() {
    piece_.resize(16 * 1024);
    socket_.async_read_some(asio::buffer(piece_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (!ec) self->do_drain();
    });
}

}  // namespace brix::http
