/*
 * Wraps one libnice agent with a single stream and component, and turns its signals into the
 * owner's callbacks. create() makes the credentials and connects the handlers, set_remote() passes
 * on the browser's credentials and the candidates the filter allows, and gather() starts
 * collecting local ones, which local_candidates() then lists as SDP lines. Datagrams go out
 * through send() and come in through on_receive(). Both the state and the selected-pair signals
 * lead to report_path(), which reports a connection only once a pair is selected.
 */
#include "services/camera/webrtc/ice_agent.hpp"

#include <nice/agent.h>

#include "crypto/random.hpp"

namespace brix::camera::webrtc {
namespace {

constexpr guint kComponent = 1;

// ICE characters (RFC 8445): letters, digits, '+' and '/'; 64 of them, so a random byte's low
// six bits pick one without bias.
std::string ice_chars(std::size_t count) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto bytes = crypto::random_bytes(count);
    // Overwrites the random bytes in place: 0xC5 & 0x3F is 5, which picks 'F'.
    for (auto& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) & 0x3F];
    return bytes;
}

// A candidate the checks may go to: UDP, our one component, an address the filter lets through.
bool usable_candidate(const NiceCandidate& candidate, const DeviceEndpoints& device) {
    if (candidate.transport != NICE_CANDIDATE_TRANSPORT_UDP || candidate.component_id != kComponent) return false;
    // sockaddr_storage has room for either family, whichever libnice writes.
    sockaddr_storage address{};
    nice_address_copy_to_sockaddr(&candidate.addr, reinterpret_cast<sockaddr*>(&address));
    const auto bytes = ip_bytes(reinterpret_cast<const sockaddr&>(address));
    const auto port = static_cast<std::uint16_t>(nice_address_get_port(&candidate.addr));
    // An address that ip_bytes() cannot read is refused as well.
    return bytes && !refused_candidate(*bytes, port, device);
}

}  // namespace

std::expected<std::unique_ptr<IceAgent>, std::string> IceAgent::create(GMainContext* context, Callbacks callbacks) {
    // Consent freshness: a browser that vanishes without a goodbye stops answering, and the
    // connection fails instead of sending into nothing.
    NiceAgent* agent = nice_agent_new_full(context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_CONSENT_FRESHNESS);
    if (!agent) return std::unexpected("libnice refused a new agent");
    // The browser made the offer and so takes the controlling role, which leaves this side the
    // controlled one. TCP is off here just as usable_candidate() refuses it from the peer.
    g_object_set(agent, "controlling-mode", FALSE, "ice-tcp", FALSE, "ice-udp", TRUE, "upnp", FALSE, nullptr);
    const guint stream = nice_agent_add_stream(agent, 1);
    auto ufrag = ice_chars(kUfragLength);
    auto pwd = ice_chars(kPwdLength);
    // Stream ids start at 1, so 0 means that no stream was made.
    if (stream == 0 || !nice_agent_set_local_credentials(agent, stream, ufrag.c_str(), pwd.c_str())) {
        g_object_unref(agent);
        return std::unexpected("libnice refused the ICE stream");
    }
    // From here the object owns the agent and its destructor cleans up on the error return below;
    // until now the agent had to be released by hand.
    std::unique_ptr<IceAgent> self(new IceAgent(agent, stream, std::move(callbacks), std::move(ufrag), std::move(pwd)));
    // The handlers hold the object's raw address, so it must not move; the unique_ptr keeps it in
    // place. They are connected before gather() can run, so the end of gathering is not missed.
    g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(&IceAgent::on_gathering_done), self.get());
    g_signal_connect(agent, "component-state-changed", G_CALLBACK(&IceAgent::on_component_state), self.get());
    g_signal_connect(agent, "new-selected-pair", G_CALLBACK(&IceAgent::on_selected_pair), self.get());
    if (!nice_agent_attach_recv(agent, stream, kComponent, context, &IceAgent::on_receive, self.get())) {
        return std::unexpected("libnice refused the receive callback");
    }
    return self;
}

IceAgent::IceAgent(NiceAgent* agent, unsigned stream, Callbacks callbacks, std::string ufrag, std::string pwd)
    : agent_(agent),
      stream_(stream),
      callbacks_(std::move(callbacks)),
      ufrag_(std::move(ufrag)),
      pwd_(std::move(pwd)) {}

IceAgent::~IceAgent() {
    // Comes first so that no signal raised while the stream is being removed, or by an agent that
    // others still hold, reaches an object under destruction. Detaching the receive callback next
    // does the same for datagrams.
    g_signal_handlers_disconnect_by_data(agent_, this);
    nice_agent_attach_recv(agent_, stream_, kComponent, nullptr, nullptr, nullptr);
    nice_agent_remove_stream(agent_, stream_);
    g_object_unref(agent_);
}

// Succeeds even when no candidate was usable; only rejected credentials are an error.
std::expected<void, std::string> IceAgent::set_remote(const std::string& ufrag, const std::string& pwd,
                                                      const std::vector<std::string>& candidates,
                                                      const DeviceEndpoints& device) {
    if (!nice_agent_set_remote_credentials(agent_, stream_, ufrag.c_str(), pwd.c_str())) {
        return std::unexpected("libnice refused the remote ICE credentials");
    }
    GSList* list = nullptr;
    std::size_t used = 0;
    for (const auto& line : candidates) {
        // Counts accepted candidates only, so lines that fail to parse or are refused do not use
        // up the limit.
        if (used == kMaxRemoteCandidates) break;
        if (NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(agent_, stream_, line.c_str())) {
            if (usable_candidate(*candidate, device)) {
                // Prepending reverses the order, which does no harm because ICE ranks candidates
                // by their priority.
                list = g_slist_prepend(list, candidate);
                ++used;
            } else {
                nice_candidate_free(candidate);
            }
        }
    }
    if (list) nice_agent_set_remote_candidates(agent_, stream_, kComponent, list);
    // The list and its candidates still belong to this function after the call above. Freeing an
    // empty list does nothing.
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    return {};
}

std::expected<void, std::string> IceAgent::gather() {
    if (!nice_agent_gather_candidates(agent_, stream_)) return std::unexpected("libnice could not gather candidates");
    return {};
}

// Complete only once gathering is done; an earlier call may return just part of the candidates.
std::vector<std::string> IceAgent::local_candidates() const {
    std::vector<std::string> lines;
    GSList* list = nice_agent_get_local_candidates(agent_, stream_, kComponent);
    for (GSList* item = list; item; item = item->next) {
        auto* candidate = static_cast<NiceCandidate*>(item->data);
        if (gchar* line = nice_agent_generate_local_candidate_sdp(agent_, candidate)) {
            // Copied into the vector first, because the text is allocated by GLib and released
            // right after.
            lines.emplace_back(line);
            g_free(line);
        }
    }
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    return lines;
}

// True only if libnice took the whole datagram. Its negative result on failure never equals the
// size.
bool IceAgent::send(std::span<const std::uint8_t> datagram) {
    const auto sent = nice_agent_send(agent_, stream_, kComponent, static_cast<guint>(datagram.size()),
                                      reinterpret_cast<const gchar*>(datagram.data()));
    return sent == static_cast<gint>(datagram.size());
}

void IceAgent::on_gathering_done(NiceAgent*, unsigned, void* self) {
    // Only raises a flag; on_state is not called for it.
    static_cast<IceAgent*>(self)->gathering_done_ = true;
}

void IceAgent::on_component_state(NiceAgent*, unsigned, unsigned, unsigned state, void* data) {
    auto* self = static_cast<IceAgent*>(data);
    if (!self->callbacks_.on_state) return;
    // An agent normally passes through both states, and a newly selected pair reports too, so
    // on_state can receive kConnected several times and has to tolerate repeats, as
    // DtlsTransport::open_path() does.
    if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY) {
        self->report_path();
    } else if (state == NICE_COMPONENT_STATE_FAILED) {
        self->callbacks_.on_state(State::kFailed);
    }
}

void IceAgent::on_selected_pair(NiceAgent*, unsigned, unsigned, char*, char*, void* self) {
    static_cast<IceAgent*>(self)->report_path();
}

// Whichever signal comes first, the pair is looked up anew, so the order of the two does not
// matter.
void IceAgent::report_path() {
    // libnice sends only over its selected pair; a working pair that is not selected yet drops
    // whatever is sent.
    NiceCandidate* local = nullptr;
    // The call needs both outputs, but only its result is used. The candidates remain the agent's
    // and must not be freed here.
    NiceCandidate* remote = nullptr;
    if (callbacks_.on_state && nice_agent_get_selected_pair(agent_, stream_, kComponent, &local, &remote)) {
        callbacks_.on_state(State::kConnected);
    }
}

void IceAgent::on_receive(NiceAgent*, unsigned, unsigned, unsigned length, char* data, void* self) {
    auto& callbacks = static_cast<IceAgent*>(self)->callbacks_;
    // The span is a view of libnice's buffer and holds only during the call; a receiver that keeps
    // the bytes must copy them.
    if (callbacks.on_datagram) callbacks.on_datagram(std::span(reinterpret_cast<const std::uint8_t*>(data), length));
}

}  // namespace brix::camera::webrtc
