/*
 * Drives a Beast WebSocket from the calling thread: nothing is read or written unless a method is
 * running the io_context. The constructor connects and completes the handshake, after which data
 * messages, pings, pongs and closes go into one queue in order of arrival. next_event takes from
 * that queue and starts a read when none is pending; the read may outlive the call and be finished
 * by a later one. After a read error, a timeout or close, no new read is started, though queued
 * events can still be fetched.
 */
#include "support/websocket_client.hpp"

#include <deque>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/asio_steps.hpp"

namespace brix::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

using Stream = websocket::stream<asio::ip::tcp::socket>;

// A read may be waiting from next_event meanwhile; whatever it brings joins the events.
void write_message(asio::io_context& io, Stream& ws, asio::const_buffer bytes) {
    complete_step(io, ws.next_layer(), [&](auto done) { ws.async_write(bytes, done); });
}

}  // namespace

// Handlers keep pointers and references to this object, so it lives on the heap at a fixed
// address. The io_context is declared first because the stream is built on it and must be
// destroyed before it.
struct WebSocketClient::State {
    asio::io_context io;
    Stream ws{io};
    beast::flat_buffer buffer;
    std::deque<WebSocketEvent> events;
    // Beast allows one outstanding read per stream; this flag stops next_event from starting a
    // second.
    bool reading = false;
    bool ended = false;
};

WebSocketClient::WebSocketClient(std::uint16_t port, const std::string& target,
                                 std::vector<std::pair<std::string, std::string>> headers)
    : state_(std::make_unique<State>()) {
    auto& socket = state_->ws.next_layer();
    complete_step(state_->io, socket, [&](auto done) {
        socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, done);
    });
    // Has to be set before the handshake, whose request it alters. The headers are captured by
    // copy because the stream keeps the decorator.
    state_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        for (const auto& [name, value] : headers) request.set(name, value);
    }));
    // Beast calls this from within read operations, so control frames are noticed only while a
    // read is being run. It answers pings and closes itself; the events just record them.
    state_->ws.control_callback([state = state_.get()](websocket::frame_type kind, beast::string_view payload) {
        using Kind = WebSocketEvent::Kind;
        if (kind == websocket::frame_type::ping) state->events.push_back({Kind::kPing, std::string(payload)});
        if (kind == websocket::frame_type::pong) state->events.push_back({Kind::kPong, std::string(payload)});
        if (kind == websocket::frame_type::close)
            state->events.push_back({Kind::kClose,
                                     std::string(state->ws.reason().reason.data(), state->ws.reason().reason.size()),
                                     state->ws.reason().code});
    });
    websocket::response_type response;
    complete_step(state_->io, socket,
                  [&](auto done) { state_->ws.async_handshake(response, "127.0.0.1", target, done); });
    handshake_.status = static_cast<int>(response.result_int());
    for (const auto& field : response) handshake_.headers.emplace_back(field.name_string(), field.value());
}

WebSocketClient::~WebSocketClient() = default;

void WebSocketClient::send(const std::string& text) {
    state_->ws.text(true);
    write_message(state_->io, state_->ws, asio::buffer(text));
}

void WebSocketClient::send_binary(const std::vector<std::uint8_t>& bytes) {
    // The setting stays on the stream until changed, so both send methods set it every time.
    state_->ws.binary(true);
    write_message(state_->io, state_->ws, asio::buffer(bytes));
}

void WebSocketClient::ping(const std::string& payload) {
    auto& ws = state_->ws;
    const websocket::ping_data data(payload.data(), payload.size());
    complete_step(state_->io, ws.next_layer(), [&](auto done) { ws.async_ping(data, done); });
}

// Asio retries a blocking read that timed out, so the deadline is the io_context's run limit.
std::optional<WebSocketEvent> WebSocketClient::next_event(std::chrono::milliseconds deadline) {
    auto& state = *state_;
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (state.events.empty() && !state.ended) {
        if (!state.reading) {
            state.reading = true;
            state.ws.async_read(state.buffer, [&state](boost::system::error_code ec, std::size_t) {
                state.reading = false;
                if (ec) {
                    state.ended = true;
                    return;
                }
                const auto kind = state.ws.got_binary() ? WebSocketEvent::Kind::kBinary : WebSocketEvent::Kind::kText;
                // A ping can arrive before the read completes; it is then queued ahead of this
                // message.
                state.events.push_back({kind, beast::buffers_to_string(state.buffer.data())});
                // Without this, the next message would be appended to the bytes of this one.
                state.buffer.consume(state.buffer.size());
            });
        }
        // An io_context that ran out of work is stopped and would return at once until restarted.
        state.io.restart();
        const auto now = std::chrono::steady_clock::now();
        if (now >= until || state.io.run_one_for(until - now) == 0) {
            if (!state.events.empty()) break;
            // On a timeout the pending read is cancelled, and run() lets its handler finish so
            // that none is left behind. A cancelled read leaves the stream unusable, which is why
            // a timeout ends the client for good.
            state.ws.next_layer().cancel();
            state.io.restart();
            state.io.run();
            state.ended = true;
            break;
        }
    }
    if (state.events.empty()) return std::nullopt;
    auto event = std::move(state.events.front());
    state.events.pop_front();
    return event;
}

std::optional<std::string> WebSocketClient::receive() {
    // Control events are dropped here. Each next_event call has a deadline of its own, so frequent
    // pings can prolong the wait.
    while (auto event = next_event()) {
        using Kind = WebSocketEvent::Kind;
        if (event->kind == Kind::kText || event->kind == Kind::kBinary) return std::move(event->payload);
    }
    return std::nullopt;
}

bool WebSocketClient::last_was_binary() const {
    return state_->ws.got_binary();
}

// Asynchronous, since a read may still be waiting from next_event; the server's close frame
// stays among the events.
void WebSocketClient::close(const std::string& reason) {
    auto& state = *state_;
    if (state.ended) return;
    state.ws.async_close(websocket::close_reason(websocket::close_code::normal, reason),
                         [](boost::system::error_code) {});
    state.io.restart();
    // Returns as soon as no work remains; ten seconds is the limit for a server that doesn't
    // answer the close.
    state.io.run_for(std::chrono::seconds(10));
    state.ended = true;
}

}  // namespace brix::test
