// Opening one TCP connection within a time limit, so that a peer that drops packets holds the
// caller for no longer than it allows. Any thread.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <expected>

#include "platform/unique_fd.hpp"
#include "platform/wake_event.hpp"

namespace brix::platform {

// The connected socket (non-blocking, close-on-exec), or the errno of the failure: ETIMEDOUT at
// the limit, ECANCELED when `cancel` is signalled first (it is left signalled for its owner).
std::expected<UniqueFd, int> connect_within(const sockaddr* address, socklen_t length, std::chrono::milliseconds limit,
                                            const WakeEvent* cancel = nullptr);

}  // namespace brix::platform
