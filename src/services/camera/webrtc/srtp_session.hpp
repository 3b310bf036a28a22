// SRTP of one preview connection (libsrtp2, AES-128 counter mode with HMAC-SHA1-80): protects the
// RTP and RTCP we send and opens the RTCP the browser sends. A packet resent on a NACK goes out
// again under its own sequence number, so repeated protection is allowed. Used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "services/camera/webrtc/dtls_transport.hpp"

typedef struct srtp_ctx_t_ srtp_ctx_t;

namespace brix::camera::webrtc {

class SrtpSession {
public:
    // Room that protection adds after a packet.
    static constexpr std::size_t kTrailerRoom = 148;

    static std::expected<SrtpSession, std::string> create(const SrtpKeys& keys);
    SrtpSession(SrtpSession&&) noexcept = default;
    SrtpSession& operator=(SrtpSession&&) noexcept = default;
    ~SrtpSession() = default;

    // In place: the packet grows by its authentication tag. False when libsrtp refuses it.
    bool protect_rtp(std::vector<std::uint8_t>& packet);
    bool protect_rtcp(std::vector<std::uint8_t>& packet);
    // In place: the packet shrinks to the plain RTCP. False when it does not authenticate.
    bool unprotect_rtcp(std::vector<std::uint8_t>& packet);

private:
    struct Free {
        void operator()(srtp_ctx_t* session) const;
    };
    SrtpSession(std::unique_ptr<srtp_ctx_t, Free> out, std::unique_ptr<srtp_ctx_t, Free> in)
        : out_(std::move(out)), in_(std::move(in)) {}

    std::unique_ptr<srtp_ctx_t, Free> out_;
    std::unique_ptr<srtp_ctx_t, Free> in_;
};

}  // namespace brix::camera::webrtc
