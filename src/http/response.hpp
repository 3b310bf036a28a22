// One answer as handlers build it: a status, header fields and one of five kinds of body, or the
// promise of an answer made later. The server turns it into bytes; no framework type shows
// through. Move-only; owned by one request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/completion.hpp"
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

// An answer that waits on something (a timer, a shared pass, a helper's exit): the server calls
// `start` once, on the pool thread that ran the handler, and gives that thread back at once; the
// completion, fired from any thread, makes the real answer. Layers amend this placeholder as any
// answer, and their headers and finish callbacks carry over to the real one.
struct LaterBody {
    std::function<void(Completion)> start;
};

class Response {
public:
    using Body = std::variant<std::string, FileBody, StreamBody, WebSocketUpgrade, LaterBody>;

    explicit Response(int status = 200) : status_(status) {}

    static Response text(int status, std::string body, std::string_view content_type = kPlainText);
    // Compact JSON (json::to_text: shortest numbers), content type application/json.
    static Response json(int status, const boost::json::value& value);
    static Response empty(int status) { return Response(status); }
    static Response file(int status, FileBody body);
    static Response stream(int status, StreamBody body);
    static Response websocket(std::shared_ptr<WebSocketHandler> handler);
    static Response later(std::function<void(Completion)> start);
    // 405 with the plain text every resource gives for a method it does not take.
    static Response method_not_allowed();

    int status() const { return status_; }
    void set_status(int status) { status_ = status; }
    Headers& headers() { return headers_; }
    const Headers& headers() const { return headers_; }
    Body& body() { return body_; }
    const Body& body() const { return body_; }

    // Runs once the body is done with (sent completely, or dropped with the connection), with the
    // status that went out and the number of body bytes. Layers chain onto it; the last one set
    // runs first.
    using FinishedCallback = std::function<void(int status, std::uint64_t body_bytes)>;
    void on_finished(FinishedCallback callback);
    void finish(std::uint64_t body_bytes);

    // Takes over what the layers put on the placeholder of a later answer: its finish callbacks,
    // and each of its header fields this answer does not set itself.
    void adopt_amendments(Response&& placeholder);

private:
    int status_;
    Headers headers_;
    Body body_;
    FinishedCallback on_finished_;
};

}  // namespace brix::http
