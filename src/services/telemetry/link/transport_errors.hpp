// The link thread's reports on the state of the link itself, into the transport cell that the
// status views read: an open link, or the last failure with its time.
#pragma once

#include <string_view>

#include "clock/clock.hpp"
#include "services/telemetry/telemetry_cells.hpp"

namespace brix::telemetry {

// Texts longer than this many characters are cut and marked "...".
inline constexpr std::size_t kTransportErrorChars = 240;

// The link is down: open false, the error's text (cut at kTransportErrorChars characters) and now.
void record_transport_error(platform::Guarded<TransportStatus>& transport, const Clock& clock, std::string_view error);

// The link is open: open true, no error, time 0.
void clear_transport_error(platform::Guarded<TransportStatus>& transport);

}  // namespace brix::telemetry
