// Whether TCP connections to a few addresses can be opened, all tried at once under one limit.
// No name resolution: the targets are socket addresses.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brix::device {

struct ProbeTarget {
    std::string_view ipv4;  // dotted IPv4 text
    std::uint16_t port;
};

// The two public resolvers the onboarding status asks about.
inline constexpr ProbeTarget kInternetProbeTargets[] = {{"1.1.1.1", 443}, {"8.8.8.8", 53}};
inline constexpr std::chrono::milliseconds kProbeLimit{450};

// For each target, whether a connection was established within the limit (and closed at once).
// The attempts run side by side, so the call takes at most about one limit.
std::vector<bool> tcp_reachable(std::span<const ProbeTarget> targets, std::chrono::milliseconds limit = kProbeLimit);

}  // namespace brix::device
