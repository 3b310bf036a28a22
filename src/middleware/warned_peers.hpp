// The peers a warning has been written for, so a page that keeps sending refused requests writes
// one line, not one per request. Bounded: past its capacity the set starts afresh, so a flood of
// addresses costs no more memory, at the price of repeating a line. The mutex guards the set;
// safe from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace brix::middleware {

class WarnedPeers {
public:
    static constexpr std::size_t kCapacity = 1024;

    // True the first time it is asked for a peer, false afterwards (until the set starts afresh).
    bool first_time(std::string_view peer);

private:
    std::mutex mutex_;
    std::unordered_set<std::string> peers_;
};

}  // namespace brix::middleware
