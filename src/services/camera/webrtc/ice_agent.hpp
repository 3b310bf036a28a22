// The ICE side of one preview connection (libnice, full ICE in the controlled role, consent
// freshness on): host candidates only, UDP over IPv4 and IPv6, never TCP; local credentials from
// the CSPRNG. Its callbacks run on the thread that iterates the GLib context it was made with;
// its methods are called from that thread too, one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "services/camera/webrtc/candidate_filter.hpp"

typedef struct _GMainContext GMainContext;
typedef struct _NiceAgent NiceAgent;

namespace brix::camera::webrtc {

class IceAgent {
public:
    // kConnected: a pair is selected, so what is sent has a path; it may be reported again.
    enum class State { kConnecting, kConnected, kFailed };
    struct Callbacks {
        std::function<void(std::span<const std::uint8_t>)> on_datagram;
        std::function<void(State)> on_state;
    };

    // Length of the local credentials: above the minimum of 4 and 22 characters.
    static constexpr std::size_t kUfragLength = 8;
    static constexpr std::size_t kPwdLength = 24;

    static std::expected<std::unique_ptr<IceAgent>, std::string> create(GMainContext* context, Callbacks callbacks);
    ~IceAgent();
    IceAgent(const IceAgent&) = delete;
    IceAgent& operator=(const IceAgent&) = delete;

    const std::string& ufrag() const { return ufrag_; }
    const std::string& pwd() const { return pwd_; }

    // The browser's credentials and its UDP candidates ("a=candidate:" lines; ones libnice
    // cannot read, such as mDNS names, are skipped: its checks still reach us). Only the first
    // kMaxRemoteCandidates that the device filter lets through are used.
    std::expected<void, std::string> set_remote(const std::string& ufrag, const std::string& pwd,
                                                const std::vector<std::string>& candidates,
                                                const DeviceEndpoints& device);
    std::expected<void, std::string> gather();
    bool gathering_done() const { return gathering_done_; }
    // "a=candidate:" lines of what was gathered so far.
    std::vector<std::string> local_candidates() const;

    // False when the datagram could not be handed to the socket.
    bool send(std::span<const std::uint8_t> datagram);

private:
    IceAgent(NiceAgent* agent, unsigned stream, Callbacks callbacks, std::string ufrag, std::string pwd);
    static void on_gathering_done(NiceAgent*, unsigned, void* self);
    static void on_component_state(NiceAgent*, unsigned, unsigned, unsigned state, void* self);
    static void on_selected_pair(NiceAgent*, unsigned, unsigned, char*, char*, void* self);
    static void on_receive(NiceAgent*, unsigned, unsigned, unsigned length, char* data, void* self);
    // Reports kConnected once there is a selected pair to send over.
    void report_path();

    NiceAgent* agent_;
    unsigned stream_;
    Callbacks callbacks_;
    std::string ufrag_;
    std::string pwd_;
    bool gathering_done_ = false;
};

}  // namespace brix::camera::webrtc
