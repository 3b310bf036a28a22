// The seam between a WebSocket route and the I/O layer. A handler answers with an upgrade that
// carries a WebSocketHandler; the server completes the handshake and runs an asynchronous
// session that calls the handler on its I/O thread. The callbacks must not block.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream/push_queue.hpp"

namespace brix::http {

// The code and reason of the close frame that ends a connection.
struct CloseStatus {
    std::uint16_t code = 1000;  // RFC 6455 codes; 1000 is a normal close
    std::string reason;
};

// What the handler may do with an open connection. Safe to call from any thread; the messages
// go out in the order they were sent, through the queue the handler's limits describe.
class WebSocketChannel {
public:
    virtual ~WebSocketChannel() = default;
    virtual void send_text(std::string message) = 0;
    // The buffer is shared, never copied: one buffer may go to every subscriber of a stream.
    virtual void send_binary(stream::SharedBytes message) = 0;
    // Several binary messages with a single hand-over to the connection's thread (none when
    // called on it), so a batch of frames costs one wake-up rather than one per frame.
    virtual void send_binaries(std::vector<stream::SharedBytes> messages) = 0;
    // Runs the task on the connection's thread after everything handed over before it; never
    // once the connection has ended.
    virtual void post(std::function<void()> task) = 0;
    virtual void close() = 0;
    // A close whose frame tells the peer why.
    virtual void close_with(CloseStatus status) = 0;
    // Messages dropped for a slow peer: to make room (only under Overflow::kDropOldest), and those
    // still queued when it was closed as too slow.
    virtual std::uint64_t dropped() const = 0;
};

// A ping the server sends by itself, the first as soon as the connection is open. The peer's
// answer shows how far behind it reads: the kernel's buffers on both sides hold minutes of a slow
// stream, so the queue alone would never notice a slow reader. While a ping stays unanswered past
// the next one, no further message is written: they wait in the queue, whose limits say what is
// lost. A peer that leaves a ping unanswered for answer_within is closed with kTooSlowClose, and
// cut off when it has not answered the close within as long again.
struct Keepalive {
    std::chrono::milliseconds interval;
    std::string payload;
    std::chrono::milliseconds answer_within;
};

// The close a peer gets that reads too slowly to keep up (or no longer reads at all).
inline const CloseStatus kTooSlowClose{1008, "reading too slowly"};

enum class MessageKind { kText, kBinary };

class WebSocketHandler {
public:
    virtual ~WebSocketHandler() = default;
    // How many messages may wait for a slow peer, and what happens past that. By default a peer
    // that falls 64 messages behind is disconnected.
    virtual stream::QueueLimits outbox_limits() const { return {}; }
    // Pings to send while the connection is open; none by default. The connection ends at a
    // tick that finds it closing.
    virtual std::optional<Keepalive> keepalive() const { return std::nullopt; }
    virtual void on_open(std::shared_ptr<WebSocketChannel> channel) = 0;
    // A whole message (fragments joined); pings and pongs are answered and dropped below this.
    virtual void on_message(std::string message, MessageKind kind) = 0;
    // A binary message has been written to the connection.
    virtual void on_binary_sent() {}
    // The peer left a ping unanswered for its keepalive's answer_within: it is being closed with
    // kTooSlowClose and the messages still queued for it are dropped (counted); on_close follows.
    virtual void on_too_slow() {}
    // The peer broke the protocol (an oversized or malformed frame); on_close follows.
    virtual void on_read_error(const std::string& /*error*/) {}
    // Called once, when the connection has ended for any reason.
    virtual void on_close() = 0;
};

}  // namespace brix::http
