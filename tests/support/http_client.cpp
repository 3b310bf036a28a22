#include "support/http_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "http/headers.hpp"

namespace brix::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

struct HttpClient::State {
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    beast::flat_buffer buffer;
};

std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& [field, value] : headers)
        if (http::equal_ignoring_case(field, name)) return value;
    return std::nullopt;
}

HttpClient::HttpClient(std::uint16_t port, std::string_view host, std::string_view from)
    : state_(std::make_unique<State>()) {
    const auto address = asio::ip::make_address(std::string(host));
    if (!from.empty()) {
        state_->socket.open(address.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6());
        state_->socket.bind({asio::ip::make_address(std::string(from)), 0});
    }
    state_->socket.connect({address, port});
    // Each write goes out at once, so a test decides how a request is cut into segments.
    state_->socket.set_option(asio::ip::tcp::no_delay(true));
    timeval deadline{10, 0};
    ::setsockopt(state_->socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
}

HttpClient::~HttpClient() = default;

HttpReply HttpClient::send(const HttpCall& call) {
    bhttp::request<bhttp::string_body> request(bhttp::string_to_verb(call.method), call.target, 11);
    if (request.method() == bhttp::verb::unknown) request.method_string(call.method);
    for (const auto& [name, value] : call.headers) request.insert(name, value);
    // A test may send a Host of its own.
    if (request.find(bhttp::field::host) == request.end()) request.set(bhttp::field::host, "127.0.0.1");
    if (call.body) {
        request.body() = *call.body;
        if (request.find(bhttp::field::content_length) == request.end() &&
            request.find(bhttp::field::transfer_encoding) == request.end())
            request.prepare_payload();
    }
    bhttp::write(state_->socket, request);
    return read_reply(call.method == "HEAD");
}

void HttpClient::write_raw(std::string_view bytes) {
    asio::write(state_->socket, asio::buffer(bytes));
}

HttpReply HttpClient::read_reply(bool head_only) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(head_only);
    bhttp::read(state_->socket, state_->buffer, parser);
    auto& message = parser.get();
    HttpReply reply;
    reply.status = static_cast<int>(message.result_int());
    for (const auto& field : message) reply.headers.emplace_back(field.name_string(), field.value());
    reply.body = std::move(message.body());
    return reply;
}

bool HttpClient::closed_by_server() {
    char byte = 0;
    boost::system::error_code ec;
    while (true) {
        state_->socket.read_some(asio::buffer(&byte, 1), ec);
        if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
        if (ec) return false;  // the receive deadline passed
    }
}

HttpReply http_call(std::uint16_t port, const HttpCall& call, std::string_view host) {
    HttpClient client(port, host);
    return client.send(call);
}

}  // namespace brix::test
