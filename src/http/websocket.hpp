// The seam between a WebSocket route and the I/O layer. A handler answers with an upgrade that
// carries a WebSocketHandler; the server completes the handshake and runs an asynchronous
// session that calls the handler on its I/O thread. The callbacks must not block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stream/push_queue.hpp"

namespace brix::http {

// What the handler may do with an open connection. Safe to call from any thread; the messages
// go out in the order they were sent, through the queue the handler's limits describe.
class WebSocketChannel {
public:
    virtual ~WebSocketChannel() = default;
    virtual void send_text(std::string message) = 0;
    // The buffer is shared, never copied: one buffer may go to every subscriber of a stream.
    virtual void send_binary(stream::SharedBytes message) = 0;
    virtual void close() = 0;
    // Messages dropped for a slow peer (only under Overflow::kDropOldest).
    virtual std::uint64_t dropped() const = 0;
};

class WebSocketHandler {
public:
    virtual ~WebSocketHandler() = default;
    // How many messages may wait for a slow peer, and what happens past that. By default a peer
    // that falls 64 messages behind is disconnected.
    virtual stream::QueueLimits outbox_limits() const { return {}; }
    virtual void on_open(std::shared_ptr<WebSocketChannel> channel) = 0;
    virtual void on_message(std::string message) = 0;
    // Called once, when the connection has ended for any reason.
    virtual void on_close() = 0;
};

}  // namespace brix::http
