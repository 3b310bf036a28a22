// One answer as handlers build it: a status, header fields and one of five kinds of body. The
// server turns it into bytes; no framework type shows through. Move-only; owned by one request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/headers.hpp"
#include "http/websocket.hpp"

namespace boost::json {
class value;
}

namespace brix::http {

inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// A span of an open file, read and sent by the I/O layer. The descriptor closes with the body.
struct FileBody {
    class Descriptor {
    public:
        explicit Descriptor(int fd) : fd_(fd) {}
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int get() const { return fd_; }

    private:
        int fd_;
    };
    std::shared_ptr<Descriptor> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A body of unknown length sent chunk by chunk. `next` runs on the blocking pool, may wait for
// data, and gives nothing once the stream has ended.
struct StreamBody {
    std::function<std::optional<std::string>()> next;
};

// Hands the connection, once upgraded, to the handler.
struct WebSocketUpgrade {
    std::shared_ptr<WebSocketHandler> handler;
};

class Response {
public:
    using Body = std::variant<std::string, FileBody, StreamBody, WebSocketUpgrade>;

    explicit Response(int status = 200) : status_(status) {}

    static Response text(int status, std::string body, std::string_view content_type = kPlainText);
    // Compact JSON (json::to_text: shortest numbers), content type application/json.
    static Response json(int status, const boost::json::value& value);
    static Response empty(int status) { return Response(status); }
    static Response file(int status, FileBody body);
    static Response stream(int status, StreamBody body);
    static Response websocket(std::shared_ptr<WebSocketHandler> handler);
    // 405 with the plain text every resource gives for a method it does not take.
    static Response method_not_allowed();

    int status() const { return status_; }
    void set_status(int status) { status_ = status; }
    Headers& headers() { return headers_; }
    const Headers& headers() const { return headers_; }
    Body& body() { return body_; }
    const Body& body() const { return body_; }

    // Runs once the body is done with (sent completely, or dropped with the connection), with the
    // number of body bytes that went out. Layers chain onto it; the last one set runs first.
    void on_finished(std::function<void(std::uint64_t body_bytes)> callback);
    void finish(std::uint64_t body_bytes);

private:
    int status_;
    Headers headers_;
    Body body_;
    std::function<void(std::uint64_t)> on_finished_;
};

}  // namespace brix::http
