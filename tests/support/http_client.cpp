/*
 * Drives one TCP connection to a server through Asio and Beast, step by step. Each connect, write
 * and read is started as an async operation and handed to a step helper together with the
 * io_context and socket, so callers see plain blocking calls. send builds a request, writes it and
 * reads one answer, while write_raw and read_reply do the two halves apart. Answers come off the
 * connection in order, so each request written raw needs its own read_reply before a later send
 * can get the right one.
 */
#include "support/http_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json/parse.hpp>

#include "http/headers.hpp"
#include "support/asio_steps.hpp"

namespace brix::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {
// A whole answer, up to the 64 MiB body the parser takes, from a sanitizer build on a loaded machine.
constexpr std::chrono::seconds kReplyDeadline{60};
}  // namespace

// The buffer lives as long as the connection because a read may take in bytes past the end of one
// answer; they stay here for the next read_reply. The socket is declared after the io_context it
// uses, so it is destroyed first.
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

// Parses with an error code, so a body that is not JSON gives an empty string instead of throwing.
// {"error":"busy"} gives "busy"; {"error":5} and [] give an empty string.
std::string HttpReply::error() const {
    boost::system::error_code ec;
    const auto value = boost::json::parse(body, ec);
    if (ec || !value.is_object()) return {};
    const auto* text = value.get_object().if_contains("error");
    return text && text->is_string() ? std::string(text->get_string()) : std::string();
}

HttpClient::HttpClient(std::uint16_t port, std::string_view host, std::string_view from)
    : state_(std::make_unique<State>()) {
    const auto address = asio::ip::make_address(std::string(host));
    // Binding needs an open socket, so the family is taken from the host address here, and from
    // must be of the same family. Port 0 lets the system choose the local port. Without from,
    // async_connect opens the socket itself.
    if (!from.empty()) {
        state_->socket.open(address.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6());
        state_->socket.bind({asio::ip::make_address(std::string(from)), 0});
    }
    auto& socket = state_->socket;
    complete_step(state_->io, socket, [&](auto done) { socket.async_connect({address, port}, done); });
    // Each write goes out at once, so a test decides how a request is cut into segments.
    socket.set_option(asio::ip::tcp::no_delay(true));
}

HttpClient::~HttpClient() = default;

HttpReply HttpClient::send(const HttpCall& call) {
    bhttp::request<bhttp::string_body> request(bhttp::string_to_verb(call.method), call.target, 11);
    // A method Beast has no verb for is sent as the text given, so tests can try made-up methods.
    if (request.method() == bhttp::verb::unknown) request.method_string(call.method);
    // insert, unlike set, keeps a name given twice as two fields.
    for (const auto& [name, value] : call.headers) request.insert(name, value);
    // A test may send a Host of its own.
    if (request.find(bhttp::field::host) == request.end()) request.set(bhttp::field::host, "127.0.0.1");
    if (call.body) {
        request.body() = *call.body;
        // A caller's own framing field is left alone, even a Content-Length that does not match
        // the body. Otherwise a body "abc" gets Content-Length: 3.
        if (request.find(bhttp::field::content_length) == request.end() &&
            request.find(bhttp::field::transfer_encoding) == request.end())
            request.prepare_payload();
    }
    auto& socket = state_->socket;
    complete_step(state_->io, socket, [&](auto done) { bhttp::async_write(socket, request, done); });
    // An answer to HEAD may announce a length but carries no body; without the flag the parser
    // would wait for those bytes.
    return read_reply(call.method == "HEAD");
}

void HttpClient::write_raw(std::string_view bytes) {
    auto& socket = state_->socket;
    complete_step(state_->io, socket, [&](auto done) { asio::async_write(socket, asio::buffer(bytes), done); });
}

HttpReply HttpClient::read_reply(bool head_only) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(head_only);
    auto& socket = state_->socket;
    complete_step(
        state_->io, socket, [&](auto done) { bhttp::async_read(socket, state_->buffer, parser, done); },
        kReplyDeadline);
    auto& message = parser.get();
    HttpReply reply;
    reply.status = static_cast<int>(message.result_int());
    // A repeated field becomes one entry per occurrence, which is why header() has a first one to
    // choose.
    for (const auto& field : message) reply.headers.emplace_back(field.name_string(), field.value());
    reply.body = std::move(message.body());
    return reply;
}

// Reads and throws away whatever still arrives until the connection ends, so answers not yet read
// from the socket are lost. Bytes already in the state's buffer are not looked at.
bool HttpClient::closed_by_server() {
    char byte = 0;
    auto& socket = state_->socket;
    const auto until = std::chrono::steady_clock::now() + kSocketStepDeadline;
    while (true) {
        // One deadline covers the whole loop: after 300 ms of reading, the next read gets 300 ms
        // less. A server that keeps sending cannot stretch the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const auto ec = run_step(
            state_->io, socket, [&](auto done) { socket.async_read_some(asio::buffer(&byte, 1), done); }, left);
        if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
        if (ec) return false;  // the deadline passed
    }
}

HttpCall json_call(std::string method, std::string target, std::optional<std::string> body) {
    HttpCall call{.method = std::move(method), .target = std::move(target), .body = std::move(body)};
    // Tests call.body, since the parameter has been moved from by now.
    if (call.body) call.headers.emplace_back("Content-Type", "application/json");
    return call;
}

HttpReply http_call(std::uint16_t port, const HttpCall& call, std::string_view host) {
    HttpClient client(port, host);
    return client.send(call);
}

}  // namespace brix::test
