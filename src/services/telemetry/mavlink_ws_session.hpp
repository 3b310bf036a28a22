// One client of the MAVLink WebSocket relay: the flight controller's frames go out one per
// binary message, the client's binary messages are cut into frames and queued for the flight
// controller, a "zub" ping goes out every 3 s. Frames are relayed as they are, never decoded.
//
// Threads: every callback runs on the connection's I/O thread, which alone touches the session's
// state. The link thread only learns that frames are waiting (the broadcast's ready notice) and
// posts one drain to that thread; the drain takes every waiting frame and hands them over as one
// batch, so a burst costs one wake-up, never one per frame. A client that falls behind loses the
// oldest frames, in the broadcast or in the connection's queue, counted in the relay's `drops`;
// the link and the other clients never wait for it. One that answers no ping for 30 s is closed
// (http/websocket.hpp), its first lost frame and its close logged. The session's lease ends it with its user's
// sessions; a frame read once the lease has ended is never queued for the flight controller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/session_sockets.hpp"
#include "http/websocket.hpp"
#include "services/telemetry/telemetry_service.hpp"

namespace brix::telemetry {

class MavlinkWsSession final : public http::WebSocketHandler, public std::enable_shared_from_this<MavlinkWsSession> {
public:
    // frames: subscribed before the handshake answer goes out, so the client sees every frame
    // published from then on. holder: the user whose session admitted the upgrade. The service
    // and the sockets' registry outlive every session.
    MavlinkWsSession(TelemetryService& service, FrameBroadcast::Receiver frames, auth::SessionSockets& sockets,
                     auth::SocketHolder holder);

    stream::QueueLimits outbox_limits() const override;
    std::optional<http::Keepalive> keepalive() const override;
    void on_open(std::shared_ptr<http::WebSocketChannel> channel) override;
    void on_message(std::string message, http::MessageKind kind) override;
    void on_binary_sent() override;
    void on_read_error(const std::string& error) override;
    void on_too_slow() override;
    void on_close() override;

private:
    void drain();
    void count_queue_drops();
    void relay_to_flight_controller(const std::string& bytes);

    TelemetryService& service_;
    std::optional<FrameBroadcast::Receiver> frames_;
    auth::SessionSockets& sockets_;
    auth::SocketHolder holder_;
    std::shared_ptr<http::WebSocketChannel> channel_;
    std::shared_ptr<auth::SessionSockets::Lease> lease_;
    // A frame the client split across messages waits here for its rest.
    std::vector<std::uint8_t> reassembly_;
    std::uint64_t queue_drops_counted_ = 0;
};

}  // namespace brix::telemetry
