// A plain HTTP server on 127.0.0.1 that stands in for a remote service: it notes the request
// line and the Authorization header of every request and answers each with one canned text.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_server.hpp"

namespace brix::test {

class RecordingHttpServer {
public:
    struct Seen {
        std::string request_line;   // method and target: "GET /path?query"
        std::string authorization;  // empty when absent
    };

    RecordingHttpServer();

    // "http://127.0.0.1:{port}"
    std::string base_url() const;
    std::uint16_t port() const;
    void set_answer(int status, std::string body);
    std::vector<Seen> requests() const;

private:
    struct State {
        mutable std::mutex mutex;  // guards the fields below
        int status = 200;
        std::string body = "OK";
        std::vector<Seen> seen;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::unique_ptr<TestServer> server_;
};

}  // namespace brix::test
