/*
 * Tests and records a peer under one lock, so of several threads asking at once only one gets
 * true.
 */
#include "middleware/warned_peers.hpp"

namespace brix::middleware {

bool WarnedPeers::first_time(std::string_view peer) {
    std::string key(peer);
    const std::lock_guard lock(mutex_);
    if (peers_.contains(key)) return false;
    if (peers_.size() >= kCapacity) peers_.clear();
    peers_.insert(std::move(key));
    return true;
}

}  // namespace brix::middleware
