#include "http/request_reader.hpp"

#include <iterator>

#include <boost/beast/http/error.hpp>

namespace brix::http {

namespace bhttp = boost::beast::http;

namespace {

// RFC 9112: an HTTP/1.1 request names exactly one host; no request may name two, since two
// hosts are how a proxy and a server come to disagree about where a request goes.
bool hosts_acceptable(const RequestMessage::header_type& head) {
    const auto [first, last] = head.equal_range(bhttp::field::host);
    const auto hosts = std::distance(first, last);
    return head.version() >= 11 ? hosts == 1 : hosts <= 1;
}

}  // namespace

RequestReader::RequestReader() : buffer_(kHeadLimit) {
    start_request();
}

boost::asio::mutable_buffer RequestReader::read_space() {
    return buffer_.prepare(buffer_.max_size() - buffer_.size());
}

void RequestReader::start_request() {
    body_parser_.reset();
    head_parser_.emplace();
    head_parser_->header_limit(static_cast<std::uint32_t>(kHeadLimit));
    // The route's limit is applied once the head is known.
    head_parser_->body_limit(boost::none);
}

bool RequestReader::idle() const {
    return buffer_.size() == 0 && head_parser_ && !head_parser_->got_some();
}

const RequestMessage::header_type& RequestReader::head() const {
    if (body_parser_) return body_parser_->get();
    return head_parser_->get();
}

std::optional<std::uint64_t> RequestReader::content_length() const {
    const auto length = head_parser_->content_length();
    if (!length) return std::nullopt;
    return *length;
}

ReadResult RequestReader::more_or_refuse() const {
    // A full buffer holds an unfinished head, chunk line or trailer as long as the limit.
    if (buffer_.size() == buffer_.max_size()) return std::unexpected(431);
    return ReadStep::kNeedMore;
}

bool RequestReader::has_bare_line_feed() const {
    const std::string_view waiting(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    for (auto at = waiting.find('\n'); at != std::string_view::npos; at = waiting.find('\n', at + 1))
        if (at == 0 || waiting[at - 1] != '\r') return true;
    return false;
}

ReadResult RequestReader::read_head() {
    auto& parser = *head_parser_;
    while (!parser.is_header_done()) {
        if (buffer_.size() == 0) return ReadStep::kNeedMore;
        boost::beast::error_code ec;
        buffer_.consume(parser.put(buffer_.data(), ec));
        if (ec == bhttp::error::need_more) return more_or_refuse();
        if (ec == bhttp::error::header_limit) return std::unexpected(431);
        if (ec) return std::unexpected(400);
    }
    if (!hosts_acceptable(parser.get())) return std::unexpected(400);
    return ReadStep::kDone;
}

ReadResult RequestReader::read_body(std::size_t limit) {
    if (!body_parser_) {
        body_parser_.emplace(std::move(*head_parser_));
        head_parser_.reset();
        body_parser_->body_limit(limit);
        body_parser_->eager(true);
    }
    auto& parser = *body_parser_;
    while (!parser.is_done()) {
        if (buffer_.size() == 0) return ReadStep::kNeedMore;
        boost::beast::error_code ec;
        buffer_.consume(parser.put(buffer_.data(), ec));
        // Body bytes are taken as they come, so what waits here is a chunk line or the trailer,
        // where a line feed must follow a carriage return.
        if (ec == bhttp::error::need_more) return has_bare_line_feed() ? std::unexpected(400) : more_or_refuse();
        if (ec == bhttp::error::body_limit) return ReadStep::kTooLarge;
        if (ec) return std::unexpected(400);
    }
    return ReadStep::kDone;
}

RequestMessage RequestReader::take_message() {
    if (body_parser_) return body_parser_->release();
    bhttp::request_parser<bhttp::string_body> parser(std::move(*head_parser_));
    head_parser_.reset();
    return parser.release();
}

Request request_from(const RequestMessage::header_type& head) {
    Request request;
    request.method = head.method_string();
    request.target = head.target();
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    for (const auto& field : head) request.headers.add(field.name_string(), field.value());
    return request;
}

}  // namespace brix::http
