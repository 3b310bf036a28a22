#include "http/websocket_session.hpp"

#include <algorithm>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>

#include "http/fail.hpp"

namespace brix::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kMessageLimit = 64 * 1024;
// At a stop the close frame gets this long for its answer: a ground station out of range never
// answers, and the shutdown hooks (a recording to finish) wait behind the connections.
constexpr auto kCloseAnswerAtStop = std::chrono::seconds(1);

}  // namespace

// The handler's view of the session. It does not keep the session alive, so a handler may hold
// its channel for as long as it likes: when the server stops without waiting for the
// connection, the session still goes, and the handler with it.
class WebSocketSession::Channel : public WebSocketChannel {
public:
    explicit Channel(std::weak_ptr<WebSocketSession> session) : session_(std::move(session)) {}
    void send_text(std::string message) override {
        if (auto session = session_.lock()) session->send_text(std::move(message));
    }
    void send_binary(stream::SharedBytes message) override {
        if (auto session = session_.lock()) session->send_binary(std::move(message));
    }
    void send_binaries(std::vector<stream::SharedBytes> messages) override {
        if (auto session = session_.lock()) session->send_binaries(std::move(messages));
    }
    void post(std::function<void()> task) override {
        if (auto session = session_.lock()) session->post(std::move(task));
    }
    void close() override {
        if (auto session = session_.lock()) session->close();
    }
    void close_with(CloseStatus status) override {
        if (auto session = session_.lock()) session->close_with(std::move(status));
    }
    std::uint64_t dropped() const override {
        const auto session = session_.lock();
        return session ? session->outbox_.drops() : 0;
    }

private:
    std::weak_ptr<WebSocketSession> session_;
};

WebSocketSession::WebSocketSession(beast::tcp_stream stream, std::shared_ptr<WebSocketHandler> handler,
                                   ConnectionRegistry& registry, Response upgrade_answer)
    : ws_(std::move(stream)),
      handler_(std::move(handler)),
      registry_(registry),
      answer_(std::move(upgrade_answer)),
      outbox_(handler_->outbox_limits()),
      keepalive_(handler_->keepalive()),
      keepalive_timer_(ws_.get_executor()),
      stop_timer_(ws_.get_executor()) {}

WebSocketSession::~WebSocketSession() {
    end();
}

void WebSocketSession::run(beast::http::request<beast::http::string_body> request) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMessageLimit);
    // Called within a read on this strand; the stream, and so the callback, ends with the session.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) on_pong();
    });
    ws_.set_option(
        websocket::stream_base::decorator([fields = answer_.headers().fields()](websocket::response_type& res) {
            for (const auto& [name, value] : fields) res.set(name, value);
        }));
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
}

void WebSocketSession::on_accept(beast::error_code ec) {
    if (ec) {
        fail(ec, "websocket accept");
        return end();
    }
    open_ = true;
    handler_->on_open(std::make_shared<Channel>(weak_from_this()));
    // A stop that came during the handshake closes the connection now that it is open.
    if (close_when_open_) close();
    if (keepalive_) do_keepalive();
    do_read();
}

void WebSocketSession::do_keepalive() {
    if (closing_ || ended_) return;
    const auto now = std::chrono::steady_clock::now();
    if (unanswered_since_) {
        if (now - *unanswered_since_ >= keepalive_->answer_within) return close_too_slow();
        writes_held_ = true;
    }
    // A peer that has not taken the last ping yet gets no second one on top.
    if (!ping_in_flight_) {
        ping_in_flight_ = true;
        if (!unanswered_since_) unanswered_since_ = now;
        const auto& payload = keepalive_->payload;
        const websocket::ping_data data(payload.data(),
                                        std::min(payload.size(), websocket::ping_data::static_capacity));
        ws_.async_ping(data, [self = shared_from_this()](beast::error_code ec) {
            self->ping_in_flight_ = false;
            if (ec) {
                fail(ec, "websocket ping");
                self->end();
            }
        });
    }
    keepalive_timer_.expires_after(keepalive_->interval);
    keepalive_timer_.async_wait([self = shared_from_this()](beast::error_code ec) { self->on_keepalive(ec); });
}

void WebSocketSession::on_keepalive(beast::error_code ec) {
    if (ec) return;  // cancelled: the connection ended
    do_keepalive();
}

// The peer has read up to a ping: what was held goes out. Pongs carry the same payload, so any
// one counts as the answer to the oldest ping; at worst that forgives one interval of delay.
void WebSocketSession::on_pong() {
    unanswered_since_.reset();
    writes_held_ = false;
    write_next();
}

void WebSocketSession::close_too_slow() {
    outbox_.drop_all();
    if (handler_) handler_->on_too_slow();
    close_with(kTooSlowClose);
    // The close frame waits behind all the peer has not read yet: it gets as long again to read up
    // to it. Cut off sooner, a peer still reading would have its unread rest, close frame and all,
    // thrown away by the reset its next answer to a ping draws.
    cut_off_after(keepalive_->answer_within);
}

void WebSocketSession::do_read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void WebSocketSession::on_read(beast::error_code ec) {
    if (ec) {
        const bool protocol_error = ec != websocket::error::closed && ec != asio::error::eof &&
                                    ec != asio::error::operation_aborted && ec != asio::error::connection_reset;
        if (ec != websocket::error::closed) fail(ec, "websocket read");
        if (protocol_error && handler_) handler_->on_read_error(ec.message());
        return end();
    }
    auto message = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (handler_) handler_->on_message(std::move(message), ws_.got_text() ? MessageKind::kText : MessageKind::kBinary);
    do_read();
}

void WebSocketSession::send_text(std::string message) {
    send({std::make_shared<const stream::Bytes>(message.begin(), message.end()), false});
}

void WebSocketSession::send_binary(stream::SharedBytes message) {
    if (message) send({std::move(message), true});
}

void WebSocketSession::send(Outgoing message) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
        if (self->enqueue(std::move(message))) self->write_next();
    });
}

void WebSocketSession::send_binaries(std::vector<stream::SharedBytes> messages) {
    // Inline when already on the connection's thread: a batch drained there costs no hand-over.
    asio::dispatch(ws_.get_executor(), [self = shared_from_this(), messages = std::move(messages)]() mutable {
        for (auto& message : messages) {
            if (!message) continue;
            if (!self->enqueue({std::move(message), true})) return;
        }
        self->write_next();
    });
}

bool WebSocketSession::enqueue(Outgoing message) {
    if (!open_ || closing_) return false;
    if (outbox_.push(std::move(message)) == stream::Pushed::kFull) {
        close();
        return false;
    }
    return true;
}

void WebSocketSession::post(std::function<void()> task) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), task = std::move(task)] {
        if (!self->ended_) task();
    });
}

void WebSocketSession::write_next() {
    if (!writing_ && !writes_held_ && !outbox_.empty()) do_write();
}

void WebSocketSession::do_write() {
    writing_ = outbox_.pop();
    ws_.binary(writing_->binary);
    ws_.async_write(asio::buffer(writing_->bytes->data(), writing_->bytes->size()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        const bool binary = self->writing_->binary;
                        self->writing_.reset();
                        if (!ec && binary && self->handler_) self->handler_->on_binary_sent();
                        if (ec) {
                            fail(ec, "websocket write");
                            return self->end();
                        }
                        if (self->closing_) return self->do_close();
                        self->write_next();
                    });
}

void WebSocketSession::close() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
        if (!self->open_) {
            self->close_when_open_ = true;
            return;
        }
        if (self->closing_) return;
        self->closing_ = true;
        // Only one write may be under way: the close frame follows the message being sent.
        self->outbox_.clear();
        if (!self->writing_) self->do_close();
    });
}

void WebSocketSession::close_with(CloseStatus status) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), status = std::move(status)]() mutable {
        // The first reason given is the one the peer sees.
        if (!self->closing_ && !self->close_when_open_) self->close_status_ = std::move(status);
        self->close();
    });
}

void WebSocketSession::do_close() {
    // A close frame holds at most 123 bytes of reason; the reasons given are short ASCII texts.
    const auto reason = std::string_view(close_status_.reason).substr(0, websocket::reason_string::static_capacity);
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(close_status_.code), reason),
                    [self = shared_from_this()](beast::error_code) {});
}

void WebSocketSession::shut_down() {
    close();
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->cut_off_after(kCloseAnswerAtStop); });
}

void WebSocketSession::cut_off_after(std::chrono::steady_clock::duration wait) {
    if (ended_) return;
    stop_timer_.expires_after(wait);
    stop_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec && !self->ended_) beast::get_lowest_layer(self->ws_).close();
    });
}

void WebSocketSession::end() {
    if (ended_) return;
    ended_ = true;
    keepalive_timer_.cancel();
    stop_timer_.cancel();
    registry_.remove(this);
    if (auto handler = std::move(handler_); handler && open_) handler->on_close();
    answer_.finish(0);
}

}  // namespace brix::http
