#include "support/websocket_client.hpp"

#include <chrono>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace brix::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct WebSocketClient::State {
    asio::io_context io;
    websocket::stream<asio::ip::tcp::socket> ws{io};
    beast::flat_buffer buffer;
};

WebSocketClient::WebSocketClient(std::uint16_t port, const std::string& target) : state_(std::make_unique<State>()) {
    auto& socket = state_->ws.next_layer();
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    websocket::response_type response;
    state_->ws.handshake(response, "127.0.0.1", target);
    handshake_.status = static_cast<int>(response.result_int());
    for (const auto& field : response) handshake_.headers.emplace_back(field.name_string(), field.value());
}

WebSocketClient::~WebSocketClient() = default;

void WebSocketClient::send(const std::string& text) {
    state_->ws.text(true);
    state_->ws.write(asio::buffer(text));
}

// Asio retries a blocking read that timed out, so the deadline is the io_context's run limit.
std::optional<std::string> WebSocketClient::receive() {
    std::optional<boost::system::error_code> result;
    state_->ws.async_read(state_->buffer, [&](boost::system::error_code ec, std::size_t) { result = ec; });
    state_->io.restart();
    state_->io.run_for(std::chrono::seconds(10));
    if (!result) {
        state_->ws.next_layer().cancel();
        state_->io.restart();
        state_->io.run();
        return std::nullopt;
    }
    if (*result) return std::nullopt;
    auto text = beast::buffers_to_string(state_->buffer.data());
    state_->buffer.consume(state_->buffer.size());
    return text;
}

bool WebSocketClient::last_was_binary() const { return state_->ws.got_binary(); }

void WebSocketClient::close() {
    boost::system::error_code ec;
    state_->ws.close(websocket::close_code::normal, ec);
}

}  // namespace brix::test
