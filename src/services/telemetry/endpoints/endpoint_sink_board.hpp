// The set of endpoint sinks the link thread feeds. The telemetry service replaces the set whole
// when an endpoint joins or leaves the running link, and the link thread takes up the new set at
// the start of its next turn (an atomic read of the generation when nothing changed). A leaving
// sink is closed by the service itself, so it gets nothing more even in the turn that still
// holds it.
//
// Threads: publish() from the service, current() and generation() from the link thread; mutex_
// guards sinks_.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "services/telemetry/endpoints/endpoint_sink.hpp"

namespace brix::telemetry {

class EndpointSinkBoard {
public:
    using Set = std::shared_ptr<const EndpointSinks>;

    // The sinks in the endpoints' order, replacing the set before them.
    void publish(EndpointSinks sinks);
    // Moves on with every publish.
    std::uint64_t generation() const { return generation_.load(); }
    // The set and the generation it belongs to.
    std::pair<Set, std::uint64_t> current() const;

private:
    mutable std::mutex mutex_;  // guards sinks_
    Set sinks_ = std::make_shared<const EndpointSinks>();
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace brix::telemetry
