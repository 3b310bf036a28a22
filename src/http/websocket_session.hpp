// One upgraded connection: completes the handshake with the answer's header fields, then reads
// messages for the handler and writes the ones it sends, in order, through the bounded queue the
// handler's limits describe (a peer that falls too far behind loses the oldest messages or is
// disconnected), and pings the peer on the handler's keepalive schedule, holding the writes while
// an answer is late and closing a peer that leaves one unanswered too long (http/websocket.hpp).
// A peer closed at a server stop that does not answer the close frame within a second is cut off;
// one closed for reading too slowly gets as long as it had for the ping. Runs on the connection's
// strand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "http/connection_registry.hpp"
#include "http/response.hpp"
#include "http/websocket.hpp"
#include "stream/push_queue.hpp"

namespace brix::http {

class WebSocketSession : public Connection, public std::enable_shared_from_this<WebSocketSession> {
public:
    // upgrade_answer: the handler's answer after the layers, whose fields go into the handshake
    // and which is finished when the connection ends.
    WebSocketSession(boost::beast::tcp_stream stream, std::shared_ptr<WebSocketHandler> handler,
                     ConnectionRegistry& registry, Response upgrade_answer);
    ~WebSocketSession() override;

    void run(boost::beast::http::request<boost::beast::http::string_body> request);

    void send_text(std::string message);
    void send_binary(stream::SharedBytes message);
    void send_binaries(std::vector<stream::SharedBytes> messages);
    void post(std::function<void()> task);
    void close();
    void close_with(CloseStatus status);
    void shut_down() override;

private:
    class Channel;

    void on_accept(boost::beast::error_code ec);
    void do_read();
    void on_read(boost::beast::error_code ec);
    struct Outgoing {
        stream::SharedBytes bytes;
        bool binary = false;
    };

    void send(Outgoing message);
    // On the strand: false when the connection is to close for a full queue.
    bool enqueue(Outgoing message);
    // Starts the next write when none is under way, something is queued and writes are not held.
    void write_next();
    void do_write();
    void do_keepalive();
    void on_keepalive(boost::beast::error_code ec);
    void on_pong();
    void close_too_slow();
    void do_close();
    // Closes the socket when the connection has not ended by then, which fails whatever is under
    // way: a peer that does not answer the close frame, or that reads nothing, holds nothing.
    void cut_off_after(std::chrono::steady_clock::duration wait);
    void end();

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    std::shared_ptr<WebSocketHandler> handler_;
    ConnectionRegistry& registry_;
    Response answer_;
    boost::beast::flat_buffer buffer_;
    stream::PushQueue<Outgoing> outbox_;
    // The message being written, outside the queue so that dropping the oldest never frees it.
    std::optional<Outgoing> writing_;
    std::optional<Keepalive> keepalive_;
    boost::asio::steady_timer keepalive_timer_;
    boost::asio::steady_timer stop_timer_;  // bounds the wait for the peer's close answer
    bool ping_in_flight_ = false;
    // When the oldest ping the peer has not answered went out; nothing when every one is answered.
    std::optional<std::chrono::steady_clock::time_point> unanswered_since_;
    bool writes_held_ = false;  // a ping is an interval late: what is sent waits in the queue
    bool open_ = false;
    bool closing_ = false;
    bool close_when_open_ = false;
    bool ended_ = false;
    CloseStatus close_status_;
};

}  // namespace brix::http
