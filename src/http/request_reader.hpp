// Reads the requests of one connection from the bytes it receives, without doing any I/O: the
// session puts what the socket gave into read_space() and asks for the next step. Nothing a peer
// sends grows memory past the buffer's maximum, the head limit: a head must fit it, and so must
// every chunk-size line (with its extensions) and the trailer of a chunked body. A body is
// parsed only when the caller asks for it, once the request is admitted, under the route's limit.
// Used by one thread at a time (the connection's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/request.hpp"

namespace brix::http {

// The most bytes a head, a chunk-size line or a trailer may take.
inline constexpr std::size_t kHeadLimit = 16 * 1024;

using RequestMessage = boost::beast::http::request<boost::beast::http::string_body>;

enum class ReadStep {
    kNeedMore,  // read from the socket into read_space(), then ask again
    kDone,      // the head, or the body, is complete
    kTooLarge,  // the body grew past the route's limit; the rest is not read
};
// The error is the status the request is refused with before the connection closes: 431 for
// a head, chunk line or trailer past the head limit, 400 for broken framing.
using ReadResult = std::expected<ReadStep, int>;

class RequestReader {
public:
    RequestReader();

    // Where the next bytes from the socket go; never empty while a step asks for more.
    boost::asio::mutable_buffer read_space();
    void received(std::size_t bytes) { buffer_.commit(bytes); }

    // Makes ready for the next request; bytes of a pipelined one that already came stay.
    void start_request();
    // Nothing of the next request has come yet.
    bool idle() const;

    ReadResult read_head();
    // After a complete head: the head, its declared body length, and whether a body follows.
    const RequestMessage::header_type& head() const;
    std::optional<std::uint64_t> content_length() const;
    bool has_body() const { return !head_parser_->is_done(); }

    // Reads the body under limit bytes. The first call switches from the head; call again
    // after more bytes came until it is done.
    ReadResult read_body(std::size_t limit);

    // The request read, head and body as far as read; the reader then waits for start_request.
    RequestMessage take_message();

private:
    ReadResult more_or_refuse() const;
    bool has_bare_line_feed() const;

    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> head_parser_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> body_parser_;
};

// The request as handlers see it, from the head; the body, peer, body status and declared
// length are the connection's to set.
Request request_from(const RequestMessage::header_type& head);

}  // namespace brix::http
