// One HTTP/1.1 connection: reads a request head, picks the route's body limit before reading
// any body byte, reads the body, runs the application on the blocking pool, writes the answer,
// and goes on with the next request on the same connection (keep-alive; pipelined requests are
// answered in order). Every step runs on the connection's strand; each read and write has a
// deadline, so a silent or slow peer cannot hold the connection for long.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/application.hpp"
#include "http/connection_registry.hpp"

namespace brix::http {

// What every connection of one server shares; outlives them all.
struct SessionContext {
    const Application& app;
    boost::asio::any_io_executor pool;
    ConnectionRegistry& registry;
};

class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket socket, SessionContext& context);
    ~HttpSession() override;

    void start();
    void shut_down() override;

private:
    using Message = boost::beast::http::request<boost::beast::http::string_body>;

    void do_read_head();
    void on_read_head(boost::beast::error_code ec);
    void do_read_body();
    void on_read_body(boost::beast::error_code ec);
    void do_handle(BodyStatus body_status);
    void on_handled(Response response);

    void do_write_text(std::string body);
    void do_write_file_piece();
    void do_next_chunk();
    void on_chunk(std::optional<std::string> chunk);
    void do_upgrade(std::shared_ptr<WebSocketHandler> handler);
    void on_written(boost::beast::error_code ec);
    void do_refuse(unsigned status);
    void do_close();
    void do_drain();

    boost::beast::http::response_header<> answer_header(std::optional<std::uint64_t> content_length) const;

    boost::beast::tcp_stream stream_;
    SessionContext& context_;
    std::string peer_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> head_parser_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> body_parser_;
    Message message_;
    std::optional<std::uint64_t> declared_length_;
    bool waiting_for_head_ = false;
    bool closing_ = false;
    bool keep_alive_ = false;

    // The answer being written.
    std::optional<Response> response_;
    std::shared_ptr<void> serialized_;  // what the pending write refers to
    std::string piece_;
    std::uint64_t body_sent_ = 0;
    std::uint64_t file_remaining_ = 0;
};

}  // namespace brix::http
