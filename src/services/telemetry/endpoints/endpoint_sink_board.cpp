#include "services/telemetry/endpoints/endpoint_sink_board.hpp"

namespace brix::telemetry {

void EndpointSinkBoard::publish(EndpointSinks sinks) {
    // Swapped in under the lock; the set replaced is let go after it (its sockets may close).
    auto set = std::make_shared<const EndpointSinks>(std::move(sinks));
    std::lock_guard lock(mutex_);
    sinks_.swap(set);
    generation_.fetch_add(1);
}

std::pair<EndpointSinkBoard::Set, std::uint64_t> EndpointSinkBoard::current() const {
    std::lock_guard lock(mutex_);
    return {sinks_, generation_.load()};
}

}  // namespace brix::telemetry
