#include "http/http_session.hpp"

#include <unistd.h>

#include <chrono>
#include <ctime>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "error/app_error.hpp"
#include "http/fail.hpp"
#include "http/http_date.hpp"
#include "http/websocket_session.hpp"

namespace brix::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using namespace std::chrono_literals;

namespace {

// A head must arrive soon after the connection opens or the previous answer went out.
constexpr auto kHeadTimeout = 5s;
// Bodies and answers may be large over a slow radio link, but not endless.
constexpr auto kBodyTimeout = 60s;
constexpr auto kWriteTimeout = 60s;
// How long a closing connection keeps reading what the peer still sends, so the peer sees our
// answer instead of a reset.
constexpr auto kLingerTimeout = 2s;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// Files up to this size go out in one write together with the head.
constexpr std::uint64_t kFileInOneWrite = 256 * 1024;
constexpr std::size_t kFilePiece = 256 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string peer_text(const asio::ip::tcp::socket& socket) {
    beast::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    return ec ? "unknown" : endpoint.address().to_string();
}

// The Date field, formatted once per second per thread.
const std::string& http_date_now() {
    thread_local std::time_t cached_second = -1;
    thread_local std::string cached;
    const std::time_t now = std::time(nullptr);
    if (now != cached_second) {
        cached = http_date(now);
        cached_second = now;
    }
    return cached;
}

// Reads exactly length bytes at offset; false when the file ended early or failed.
bool read_at(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const auto n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

template <class Message>
struct Serialized {
    explicit Serialized(Message m) : message(std::move(m)), serializer(message) {}
    Message message;
    bhttp::serializer<false, typename Message::body_type> serializer;
};

}  // namespace

HttpSession::HttpSession(asio::ip::tcp::socket socket, SessionContext& context)
    : stream_(std::move(socket)), context_(context), peer_(peer_text(stream_.socket())) {}

HttpSession::~HttpSession() {
    if (response_) response_->finish(body_sent_);
    context_.registry.remove(this);
}

void HttpSession::start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->do_read_head(); });
}

void HttpSession::shut_down() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
        self->closing_ = true;
        // A connection between requests has nothing in flight and closes now; one in the middle
        // of a request finishes its answer first.
        if (self->waiting_for_head_ && self->buffer_.size() == 0 && !self->head_parser_->got_some())
            self->stream_.cancel();
    });
}

void HttpSession::do_read_head() {
    if (closing_) return do_close();
    head_parser_.emplace();
    head_parser_->header_limit(kHeaderLimit);
    // The route's own limit is applied once the head is known.
    head_parser_->body_limit(boost::none);
    waiting_for_head_ = true;
    stream_.expires_after(kHeadTimeout);
    bhttp::async_read_header(stream_, buffer_, *head_parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read_head(ec); });
}

void HttpSession::on_read_head(beast::error_code ec) {
    waiting_for_head_ = false;
    if (ec == bhttp::error::header_limit) return do_refuse(431);
    if (ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
        return do_refuse(400);
    if (ec) {
        fail(ec, "read head");
        return do_close();
    }

    body_parser_.emplace(std::move(*head_parser_));
    head_parser_.reset();
    const auto& head = body_parser_->get();
    const std::string_view target = head.target();
    const auto limit = context_.app.body_limit(head.method_string(), target.substr(0, target.find('?')));
    declared_length_.reset();
    if (const auto length = body_parser_->content_length()) declared_length_ = *length;
    if (declared_length_ && *declared_length_ > limit) {
        // Nothing of the body is read: the answer comes at once and the connection ends with it.
        closing_ = true;
        message_ = body_parser_->release();
        return do_handle(BodyStatus::kDeclaredTooLarge);
    }
    body_parser_->body_limit(limit);
    if (body_parser_->is_done()) {
        message_ = body_parser_->release();
        return do_handle(BodyStatus::kComplete);
    }
    if (equal_ignoring_case(head[bhttp::field::expect], "100-continue")) {
        stream_.expires_after(kWriteTimeout);
        asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code e, std::size_t) {
            if (e) return self->do_close();
            self->do_read_body();
        });
        return;
    }
    do_read_body();
}

void HttpSession::do_read_body() {
    stream_.expires_after(kBodyTimeout);
    bhttp::async_read(stream_, buffer_, *body_parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read_body(ec); });
}

void HttpSession::on_read_body(beast::error_code ec) {
    if (ec == bhttp::error::body_limit) {
        closing_ = true;
        message_ = body_parser_->release();
        message_.body().clear();
        return do_handle(BodyStatus::kExceeded);
    }
    if (ec) {
        fail(ec, "read body");
        return do_close();
    }
    message_ = body_parser_->release();
    do_handle(BodyStatus::kComplete);
}

void HttpSession::do_handle(BodyStatus body_status) {
    stream_.expires_never();
    keep_alive_ = message_.keep_alive() && !closing_;

    Request request;
    request.method = message_.method_string();
    request.target = message_.target();
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    for (const auto& field : message_) request.headers.add(field.name_string(), field.value());
    request.peer = peer_;
    request.body = std::move(message_.body());
    request.body_status = body_status;
    request.declared_length = declared_length_;
    body_parser_.reset();

    asio::post(context_.pool, [self = shared_from_this(), request = std::move(request)]() mutable {
        std::optional<Response> response;
        try {
            response = self->context_.app.handle(request);
        } catch (...) {
            response = AppError::from_current_exception();
        }
        asio::post(self->stream_.get_executor(),
                   [self, response = std::move(*response)]() mutable { self->on_handled(std::move(response)); });
    });
}

bhttp::response_header<> HttpSession::answer_header(std::optional<std::uint64_t> content_length) const {
    bhttp::response_header<> header;
    header.version(message_.version() == 10 ? 10 : 11);
    header.result(static_cast<unsigned>(response_->status()));
    for (const auto& [name, value] : response_->headers().fields()) header.insert(name, value);
    if (header.find(bhttp::field::date) == header.end()) header.set(bhttp::field::date, http_date_now());
    if (content_length && response_->status() != 304 && response_->status() != 204)
        header.set(bhttp::field::content_length, std::to_string(*content_length));
    return header;
}

void HttpSession::on_handled(Response response) {
    response_.emplace(std::move(response));
    body_sent_ = 0;
    auto& body = response_->body();
    if (auto* text = std::get_if<std::string>(&body)) return do_write_text(std::move(*text));
    if (auto* upgrade = std::get_if<WebSocketUpgrade>(&body)) return do_upgrade(std::move(upgrade->handler));

    const bool head_only = message_.method() == bhttp::verb::head;
    std::optional<std::uint64_t> length;
    if (auto* file = std::get_if<FileBody>(&body)) {
        length = file->length;
        file_remaining_ = head_only ? 0 : file->length;
        if (!head_only && file->length <= kFileInOneWrite) {
            std::string content;
            if (!read_at(file->file->get(), file->offset, file->length, content)) {
                response_->set_status(500);
                response_->headers().remove("Content-Range");
                content.clear();
            }
            return do_write_text(std::move(content));
        }
    }
    bhttp::response<bhttp::empty_body> message(answer_header(length));
    message.keep_alive(keep_alive_);
    if (!length) message.chunked(true);
    auto serialized = std::make_shared<Serialized<bhttp::response<bhttp::empty_body>>>(std::move(message));
    serialized_ = serialized;
    stream_.expires_after(kWriteTimeout);
    bhttp::async_write_header(
        stream_, serialized->serializer, [self = shared_from_this(), head_only](beast::error_code ec, std::size_t) {
            if (ec || head_only) return self->on_written(ec);
            if (std::holds_alternative<FileBody>(self->response_->body())) return self->do_write_file_piece();
            self->do_next_chunk();
        });
}

void HttpSession::do_write_text(std::string body) {
    const bool head_only = message_.method() == bhttp::verb::head;
    auto header = answer_header(body.size());
    if (head_only) body.clear();
    bhttp::response<bhttp::string_body> message(std::move(header), std::move(body));
    message.keep_alive(keep_alive_);
    auto serialized = std::make_shared<Serialized<bhttp::response<bhttp::string_body>>>(std::move(message));
    serialized_ = serialized;
    stream_.expires_after(kWriteTimeout);
    bhttp::async_write(stream_, serialized->serializer,
                       [self = shared_from_this(), bytes = serialized->message.body().size()](beast::error_code ec,
                                                                                              std::size_t) {
                           if (!ec) self->body_sent_ = bytes;
                           self->on_written(ec);
                       });
}

void HttpSession::do_write_file_piece() {
    if (file_remaining_ == 0) return on_written({});
    const auto& file = std::get<FileBody>(response_->body());
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(file_remaining_, kFilePiece));
    // The length is already promised in the head: a file that shrank can only end the connection.
    if (!read_at(file.file->get(), file.offset + body_sent_, size, piece_)) {
        keep_alive_ = false;
        return on_written(asio::error::make_error_code(asio::error::eof));
    }
    stream_.expires_after(kWriteTimeout);
    asio::async_write(stream_, asio::buffer(piece_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        if (ec) return self->on_written(ec);
        self->body_sent_ += n;
        self->file_remaining_ -= n;
        self->do_write_file_piece();
    });
}

void HttpSession::do_next_chunk() {
    asio::post(context_.pool, [self = shared_from_this()] {
        std::optional<std::string> chunk;
        try {
            chunk = std::get<StreamBody>(self->response_->body()).next();
        } catch (...) {
            // A producer that fails ends its stream; the answer is already under way.
        }
        asio::post(self->stream_.get_executor(),
                   [self, chunk = std::move(chunk)]() mutable { self->on_chunk(std::move(chunk)); });
    });
}

void HttpSession::on_chunk(std::optional<std::string> chunk) {
    stream_.expires_after(kWriteTimeout);
    if (!chunk) {
        asio::async_write(stream_, bhttp::make_chunk_last(),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
        return;
    }
    // An empty chunk would read as the end of the stream.
    if (chunk->empty()) return do_next_chunk();
    piece_ = std::move(*chunk);
    asio::async_write(stream_, bhttp::make_chunk(asio::buffer(piece_)),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->on_written(ec);
                          self->body_sent_ += self->piece_.size();
                          self->do_next_chunk();
                      });
}

void HttpSession::do_upgrade(std::shared_ptr<WebSocketHandler> handler) {
    if (!beast::websocket::is_upgrade(message_) || !handler) {
        response_->set_status(400);
        return do_write_text({});
    }
    auto session = std::make_shared<WebSocketSession>(std::move(stream_), std::move(handler), context_.registry,
                                                      std::move(*response_));
    response_.reset();
    context_.registry.add(session);
    session->run(std::move(message_));
}

void HttpSession::on_written(beast::error_code ec) {
    serialized_.reset();
    if (response_) {
        response_->finish(body_sent_);
        response_.reset();
    }
    if (ec) {
        fail(ec, "write");
        return do_close();
    }
    if (!keep_alive_) return do_close();
    do_read_head();
}

void HttpSession::do_refuse(unsigned status) {
    auto message = bhttp::response<bhttp::empty_body>(static_cast<bhttp::status>(status), 11);
    message.set(bhttp::field::date, http_date_now());
    message.content_length(0);
    message.keep_alive(false);
    auto serialized = std::make_shared<Serialized<bhttp::response<bhttp::empty_body>>>(std::move(message));
    serialized_ = serialized;
    stream_.expires_after(kWriteTimeout);
    bhttp::async_write(stream_, serialized->serializer, [self = shared_from_this()](beast::error_code, std::size_t) {
        self->serialized_.reset();
        self->do_close();
    });
}

void HttpSession::do_close() {
    beast::error_code ec;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) return;
    // Read and drop whatever the peer still sends until it closes too, or for a short while.
    stream_.expires_after(kLingerTimeout);
    do_drain();
}

void HttpSession::do_drain() {
    piece_.resize(16 * 1024);
    stream_.async_read_some(asio::buffer(piece_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (!ec) self->do_drain();
    });
}

}  // namespace brix::http
