/*
 * Wraps two libsrtp sessions, one per direction: the local key protects what is sent, the remote
 * key opens what arrives. create builds both or fails, and the three packet methods then run the
 * matching libsrtp call through in_place, which handles the change of packet size.
 */
#include "services/camera/webrtc/srtp_session.hpp"

#include <srtp2/srtp.h>

#include <mutex>

#include <fmt/format.h>

namespace brix::camera::webrtc {
namespace {

// RTCP protection needs four bytes more than RTP: the SRTCP index.
static_assert(SrtpSession::kTrailerRoom >= SRTP_MAX_TRAILER_LEN + 4);

// The key must hold the 16-byte AES master key followed by its 14-byte salt: libsrtp reads the
// length the policy implies and never sees the vector's size.
std::expected<srtp_t, std::string> make_session(const std::vector<std::uint8_t>& key, bool outbound) {
    // libsrtp is initialised once for the process. The status is kept, so a failed start is
    // reported to every later caller too.
    static std::once_flag once;
    static srtp_err_status_t init_status = srtp_err_status_ok;
    std::call_once(once, [] { init_status = srtp_init(); });
    if (init_status != srtp_err_status_ok) return std::unexpected(fmt::format("srtp_init: {}", int(init_status)));

    srtp_policy_t policy{};
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    // libsrtp reads the key but declares it writable.
    policy.key = const_cast<unsigned char*>(key.data());
    // Without this libsrtp refuses to protect a sequence number a second time.
    policy.allow_repeat_tx = 1;
    // Wide enough that a packet still in the session's resend ring may be protected again.
    policy.window_size = 1024;
    srtp_t session = nullptr;
    if (const auto status = srtp_create(&session, &policy); status != srtp_err_status_ok) {
        return std::unexpected(fmt::format("srtp_create: {}", int(status)));
    }
    return session;
}

// libsrtp writes into the buffer and reports the new length through the pointer, so the room must
// exist beforehand. A 100-byte RTP packet grows to 248 bytes for the call and ends at 110 with its
// 10-byte tag. On failure the old size comes back, but not any bytes already overwritten.
template <class Op>
bool in_place(std::vector<std::uint8_t>& packet, std::size_t room, Op op) {
    int length = static_cast<int>(packet.size());
    packet.resize(packet.size() + room);
    const bool ok = op(packet.data(), &length) == srtp_err_status_ok;
    packet.resize(ok ? static_cast<std::size_t>(length) : packet.size() - room);
    return ok;
}

}  // namespace

void SrtpSession::Free::operator()(srtp_ctx_t* session) const {
    srtp_dealloc(session);
}

std::expected<SrtpSession, std::string> SrtpSession::create(const SrtpKeys& keys) {
    auto out = make_session(keys.local, true);
    if (!out) return std::unexpected(out.error());
    // Owned before the second session is made, so a failure there still frees this one.
    std::unique_ptr<srtp_ctx_t, Free> out_owned(*out);
    auto in = make_session(keys.remote, false);
    if (!in) return std::unexpected(in.error());
    return SrtpSession(std::move(out_owned), std::unique_ptr<srtp_ctx_t, Free>(*in));
}

bool SrtpSession::protect_rtp(std::vector<std::uint8_t>& packet) {
    return in_place(packet, kTrailerRoom,
                    [&](void* data, int* length) { return srtp_protect(out_.get(), data, length); });
}

bool SrtpSession::protect_rtcp(std::vector<std::uint8_t>& packet) {
    return in_place(packet, kTrailerRoom,
                    [&](void* data, int* length) { return srtp_protect_rtcp(out_.get(), data, length); });
}

bool SrtpSession::unprotect_rtcp(std::vector<std::uint8_t>& packet) {
    // No extra room is needed, as opening a packet can only shorten it.
    return in_place(packet, 0, [&](void* data, int* length) { return srtp_unprotect_rtcp(in_.get(), data, length); });
}

}  // namespace brix::camera::webrtc
