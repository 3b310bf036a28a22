// A wake-up that a thread waiting in poll() can include in its descriptor set: any thread
// signals it, the waiting thread sees its descriptor readable and drains it. Signals that come
// while nobody waits are kept (folded into one) until the next drain. Thread-safe.
#pragma once

#include "platform/unique_fd.hpp"

namespace brix::platform {

class WakeEvent {
public:
    // Throws std::system_error when the kernel refuses an eventfd.
    WakeEvent();

    // The descriptor to poll for POLLIN.
    int fd() const { return fd_.get(); }
    void signal() const;
    // Clears the pending signals; never waits.
    void drain() const;

private:
    UniqueFd fd_;
};

}  // namespace brix::platform
