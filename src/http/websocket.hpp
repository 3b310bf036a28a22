// The seam between a WebSocket route and the I/O layer. A handler answers with an upgrade that
// carries a WebSocketHandler; the server completes the handshake and runs an asynchronous
// session that calls the handler on its I/O thread. The callbacks must not block.
#pragma once

#include <memory>
#include <string>

namespace brix::http {

// What the handler may do with an open connection. Safe to call from any thread; the messages
// go out in the order they were sent.
class WebSocketChannel {
public:
    virtual ~WebSocketChannel() = default;
    virtual void send_text(std::string message) = 0;
    virtual void close() = 0;
};

class WebSocketHandler {
public:
    virtual ~WebSocketHandler() = default;
    virtual void on_open(std::shared_ptr<WebSocketChannel> channel) = 0;
    virtual void on_message(std::string message) = 0;
    // Called once, when the connection has ended for any reason.
    virtual void on_close() = 0;
};

}  // namespace brix::http
