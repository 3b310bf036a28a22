// A receive loop for a UDP socket on a thread of its own: each datagram is handed on with its
// sender until the thread's stop is asked for, which wakes the wait at once.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>

#include "platform/unique_fd.hpp"

namespace brix::platform {

using DatagramHandler = std::function<void(std::span<const std::uint8_t> datagram, const sockaddr_in& sender)>;

// Blocks on the calling thread. Datagrams longer than buffer_bytes are cut to it and empty ones
// are skipped. Returns "" after a stop, else why receiving failed.
std::string receive_datagrams(const UniqueFd& socket, const std::stop_token& stop, std::size_t buffer_bytes,
                              const DatagramHandler& on_datagram);

}  // namespace brix::platform
