// The link thread: the one loop that owns the link to the flight controller for one start of
// the telemetry service. It opens the link and keeps it open (retrying every 5 s, reopening
// after ten read errors in a row and, on serial and TCP links, after 16 s of silence), writes
// the frames queued for the flight controller, asks the flight controller for its firmware
// version, and reads the stream: each chunk of at most 2048 bytes goes to every endpoint sink,
// the WebSocket broadcast (as whole frames, only while someone listens), the received-byte
// count, and the parser, whose frames go to handle_frame.
//
// On UDP without a fixed peer, the first sender of a flight-controller frame is latched (a
// datagram that holds none is refused, whoever sends it); a latched flight controller silent
// for kPeerStaleAfter is replaced by the next sender of a flight-controller frame (a restarted
// autopilot that came back from another source port).
//
// Each turn waits on one epoll set that holds the link, the transmit queue's wake event, the
// udev monitor of the serial-port search (once a missing USB adapter has been looked for) and
// the sockets on which UDP endpoints send back, so a frame queued while the link is idle is
// written at once instead of after the read timeout, and an endpoint's datagram is queued as it
// comes. The set changes only when the link or the endpoints do, not on every wait.
//
//   Opening --opened--> Linked --running false--> ended
//      ^  \__failed, 5 s__/  |  \--read errors / silence--> Reopening --> Linked
//      (ends at once when running turns false)
//
// The only thread that touches the link, the only consumer of the transmit queue and the only
// publisher of the frame broadcast. It ends when `running` is false or a stop is requested,
// and lets go of the endpoint sinks as it ends.
#pragma once

#include <stop_token>

#include "clock/clock.hpp"
#include "services/telemetry/endpoints/endpoint_sink.hpp"
#include "services/telemetry/endpoints/endpoint_sink_board.hpp"
#include "services/telemetry/link/mavlink_link.hpp"
#include "services/telemetry/link/mavlink_transport.hpp"
#include "services/telemetry/telemetry_cells.hpp"

namespace brix::telemetry {

inline constexpr std::size_t kReadBufferSize = 8192;
inline constexpr std::chrono::milliseconds kReadTimeout{100};
inline constexpr std::chrono::seconds kRetryPause{5};
inline constexpr std::chrono::seconds kSilenceLimit{16};
inline constexpr std::chrono::seconds kVersionRequestInterval{5};
// Silence of a latched UDP flight controller after which another sender may take its place.
inline constexpr std::chrono::seconds kPeerStaleAfter{10};
// Read errors in a row beyond which the link is reopened.
inline constexpr unsigned kReadErrorsBeforeReopen = 9;

// Feeds the sinks the board holds, taking up each set the service publishes at its next turn.
void run_link_thread(const MavlinkTransport& transport, const SerialSystem& serial, TelemetryCells& cells,
                     const Clock& clock, std::stop_token stop, const EndpointSinkBoard& sinks);

}  // namespace brix::telemetry
