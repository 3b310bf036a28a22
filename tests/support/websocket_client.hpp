// A small blocking WebSocket client for tests over one loopback connection, with a receive
// deadline so a server that never answers fails the test instead of hanging it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/http_client.hpp"

namespace brix::test {

class WebSocketClient {
public:
    // Connects and completes the handshake; handshake() holds the server's 101 answer.
    WebSocketClient(std::uint16_t port, const std::string& target);
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    const HttpReply& handshake() const { return handshake_; }
    void send(const std::string& text);
    // The next message, or nothing when the server closed the connection.
    std::optional<std::string> receive();
    // Whether the last message received was binary.
    bool last_was_binary() const;
    void close();

private:
    struct State;
    std::unique_ptr<State> state_;
    HttpReply handshake_;
};

}  // namespace brix::test
