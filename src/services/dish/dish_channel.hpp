// A gRPC channel to one dish endpoint, opened afresh for each poll and connected before the
// first call. Each channel keeps a subchannel pool of its own, so the reconnect back-off that
// gRPC keeps after a failed attempt never delays a later poll. Safe from any thread; the channel
// is used by the poll that opened it.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>

namespace brix::starlink {

struct DishFailure {
    std::string error;
    // The deadline passed before the dish answered (the caller words its own limit).
    bool timed_out = false;
};

// "http://host:port" connects in plain text to host:port, "https://host:port" with TLS; any other
// endpoint is refused with "connect {endpoint}: unsupported endpoint". A connection attempt that
// fails gives "connect {endpoint}: ..." at once; one still connecting at the deadline times out.
std::expected<std::shared_ptr<grpc::Channel>, DishFailure> open_dish_channel(
    std::string_view endpoint, std::chrono::system_clock::time_point deadline);

}  // namespace brix::starlink
