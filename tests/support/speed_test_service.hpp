// A stand-in for the public speed-test service on 127.0.0.1: GET /__down?bytes=N answers N
// bytes, POST /__up takes a body; both count what they moved.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "support/test_server.hpp"

namespace brix::test {

class SpeedTestService {
public:
    SpeedTestService();

    // "http://127.0.0.1:{port}"
    std::string base_url() const;
    std::uint64_t bytes_sent() const { return counters_->sent; }
    std::uint64_t bytes_received() const { return counters_->received; }

private:
    struct Counters {
        std::atomic<std::uint64_t> sent{0};
        std::atomic<std::uint64_t> received{0};
    };
    std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
    std::unique_ptr<TestServer> server_;
};

}  // namespace brix::test
