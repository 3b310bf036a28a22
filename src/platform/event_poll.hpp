// A set of descriptors one thread waits on together, kept in the kernel (epoll) instead of
// handed over on every wait as poll() does: a wake-up costs the same however many descriptors
// the set holds. Level-triggered, for input: a descriptor is reported for as long as it has
// something to read (or an error or hang-up). Each descriptor carries a tag of the owner's
// choosing, which its events report. Not synchronised: one thread owns it.
#pragma once

#include <sys/epoll.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

#include "platform/unique_fd.hpp"

namespace brix::platform {

class EventPoll {
public:
    static constexpr std::size_t kEventsPerWait = 16;

    // Throws std::system_error when the kernel refuses an epoll instance.
    EventPoll();

    // Watches the descriptor for input under the tag (a descriptor watched already takes the new
    // tag); false when the kernel refuses.
    bool watch(int fd, std::uint64_t tag);
    // Watched no more; a descriptor not watched is passed over. Closing a descriptor that no other
    // process shares has the same effect.
    void unwatch(int fd);
    // Waits up to the timeout for input on the watched descriptors: the events that came, empty
    // at the timeout or when a signal interrupted the wait. Valid until the next wait.
    std::span<const epoll_event> wait(std::chrono::milliseconds timeout);

private:
    UniqueFd fd_;
    std::array<epoll_event, kEventsPerWait> events_{};
};

}  // namespace brix::platform
