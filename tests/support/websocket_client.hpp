// A small blocking WebSocket client for tests over one loopback connection, with deadlines so a
// server that never answers fails the test instead of hanging it, and no call failed by a signal. It shows the
// server's control frames (pings, pongs, the close) as well as its messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/http_client.hpp"

namespace brix::test {

struct WebSocketEvent {
    enum class Kind { kText, kBinary, kPing, kPong, kClose };
    Kind kind;
    std::string payload;  // for a close, its reason
    std::uint16_t close_code = 0;
};

class WebSocketClient {
public:
    // Connects and completes the handshake, with these header fields added to the request (a
    // Host among them replaces the default); handshake() holds the server's 101 answer.
    WebSocketClient(std::uint16_t port, const std::string& target,
                    std::vector<std::pair<std::string, std::string>> headers = {});
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    const HttpReply& handshake() const { return handshake_; }
    void send(const std::string& text);
    void send_binary(const std::vector<std::uint8_t>& bytes);
    void ping(const std::string& payload);
    // The next message, skipping control frames, or nothing when the server closed the connection.
    std::optional<std::string> receive();
    // The next message or control frame; nothing once the connection has ended. A deadline that
    // passes ends the connection.
    std::optional<WebSocketEvent> next_event(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Whether the last message received was binary.
    bool last_was_binary() const;
    void close(const std::string& reason = {});

private:
    struct State;
    std::unique_ptr<State> state_;
    HttpReply handshake_;
};

}  // namespace brix::test
