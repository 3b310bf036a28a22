// A small blocking HTTP/1.1 client for tests: one loopback connection, kept open between calls,
// with deadlines so a server that never answers fails the test instead of hanging it. Signals
// delivered to the test process never fail a call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brix::test {

struct HttpCall {
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::optional<std::string> body = std::nullopt;
};

// A call whose body, when it has one, is JSON (its Content-Type set).
HttpCall json_call(std::string method, std::string target, std::optional<std::string> body);

struct HttpReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first value of the field (names compare without case), if present.
    std::optional<std::string> header(std::string_view name) const;
    // The `error` text of a JSON error answer; empty when the body is not such an object.
    std::string error() const;
};

class HttpClient {
public:
    // host: a loopback address, "127.0.0.1" or "::1"; from: the loopback address to connect
    // from (any when empty), such as 127.0.0.2 to stand for a second client.
    explicit HttpClient(std::uint16_t port, std::string_view host = "127.0.0.1", std::string_view from = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpReply send(const HttpCall& call);
    // Bytes exactly as given, for pipelining and malformed requests.
    void write_raw(std::string_view bytes);
    // The next answer on the connection; head_only for answers to HEAD.
    HttpReply read_reply(bool head_only = false);
    // True when the server closed the connection within the receive deadline.
    bool closed_by_server();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One request on a fresh connection.
HttpReply http_call(std::uint16_t port, const HttpCall& call, std::string_view host = "127.0.0.1");

}  // namespace brix::test
