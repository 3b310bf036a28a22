// Pinging one target eight times and reading round-trip times and loss from ping's summary.
// Stateless; any thread (blocking).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include <boost/json/object.hpp>

namespace brix::system {

// Beyond ping's own bounds (8 probes 0.2 s apart, 2 s per reply).
inline constexpr std::chrono::seconds kPingTimeLimit{20};

struct PingSummary {
    std::optional<double> rtt_min_ms;
    std::optional<double> rtt_avg_ms;
    std::optional<double> rtt_max_ms;
    std::optional<double> jitter_ms;  // the mean deviation
    std::optional<double> packet_loss_pct;
};

// From the first line whose text after its first "=" opens with four "/"-separated numbers
// (min/avg/max/mdev), and the first line with a number before "% packet loss".
PingSummary parse_ping_output(std::string_view output);

// {"jitter_ms", "packet_loss_pct", "rtt_avg_ms", "rtt_max_ms", "rtt_min_ms", "target"}, or
// {"error", "target"} when ping cannot start or runs past its limit.
boost::json::object ping_test(std::string_view target);

}  // namespace brix::system
