// The CSI cameras that `rpicam-hello --list-cameras` lists: running it, reading its listing, and
// the short-lived cache that keeps the camera page from starting it on every refresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock/clock.hpp"
#include "process/run_with_timeout.hpp"

namespace brix::camera {

// rpicam-hello ends itself after its own --timeout; this limit only guards against a hung
// camera stack.
inline constexpr std::chrono::seconds kRpicamListLimit{15};

// Runs `rpicam-hello --list-cameras --timeout=<timeout_arg>` (found on PATH) whatever its exit
// status: its standard output then its standard error, each made valid UTF-8. Blocking.
std::expected<std::string, services::ProcessError> run_rpicam_list(std::string_view timeout_arg);

struct CsiCamera {
    std::uint32_t index = 0;
    std::string sensor;                      // possibly empty
    std::optional<std::string> camera_name;  // the libcamera id in the line's last parentheses
    std::vector<std::string> modes;          // at most kMaxCsiModes

    bool operator==(const CsiCamera&) const = default;
};

inline constexpr std::size_t kMaxCsiModes = 8;

// The cameras of a listing, in listing order, each with its first kMaxCsiModes mode texts.
std::vector<CsiCamera> parse_rpicam_listing(std::string_view listing);

// The sensor of the camera listed with index 0 ("0 : imx708 [...]"); nothing when none is.
std::optional<std::string> camera_zero_sensor(std::string_view listing);

// The last non-empty listing, reused for kFreshFor. Shared by the HTTP workers; mutex_ guards
// the entry and is not held while rpicam-hello runs, so two callers that find it stale may both
// run it (the later store wins).
class RpicamListingCache {
public:
    static constexpr std::chrono::seconds kFreshFor{30};

    explicit RpicamListingCache(const Clock& clock) : clock_(clock) {}

    // The cached listing while fresh, else a new run's (stored when not empty); empty when
    // rpicam-hello cannot be run. Blocking.
    std::string listing();

private:
    struct Entry {
        Clock::Steady stored_at;
        std::string listing;
    };

    const Clock& clock_;
    std::mutex mutex_;
    std::optional<Entry> entry_;
};

}  // namespace brix::camera
