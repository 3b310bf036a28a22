// What the flight controller's frames do to the live state: the test of whether a frame comes
// from the flight controller (and the latch of its system id by the first heartbeat), the
// decoders with a sanity range on every value, the arm statistics and the home marker, and the
// per-message counts. Runs on the link thread, one frame at a time in stream order; the cell
// locks are taken in TelemetryCells' order.
#pragma once

#include "clock/clock.hpp"
#include "services/telemetry/mavlink/mavlink_frame.hpp"
#include "services/telemetry/telemetry_cells.hpp"

namespace brix::telemetry {

// Whether the frame is the flight controller's: one of the messages read from it, sent by the
// autopilot component, from its system id once a heartbeat has latched one.
bool from_flight_controller(const TelemetryCells& cells, const mavlink::MavlinkFrame& frame);

// A frame out of range, a sentinel or from another component leaves the state as it was; every
// frame is counted.
void handle_frame(TelemetryCells& cells, const Clock& clock, const mavlink::MavlinkFrame& frame);

}  // namespace brix::telemetry
