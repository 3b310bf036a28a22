// The DTLS side of one preview connection (DTLS-SRTP): a fresh P-256 key and self-signed
// certificate, a handshake over the ICE transport in which the browser's certificate must
// match the fingerprint of its offer, and the SRTP keys taken from the handshake's exporter.
// Only SRTP_AES128_CM_SHA1_80 is offered. Used by one thread at a time (the session's).
//
// The handshake waits for a path: a flight written before ICE has selected a pair would be
// lost, and its retransmission would come only after the timer, while the peer's own
// retransmissions are ignored meanwhile. So nothing is written before open_path(); the peer's
// datagrams that come earlier are kept and read then. Lost flights are retransmitted after
// 100 ms, doubling, as browsers do, when the owner calls on_timer() at retransmit_in().
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
struct x509_store_ctx_st;

namespace brix::camera::webrtc {

// Master key and salt of each direction, 30 bytes each.
struct SrtpKeys {
    std::vector<std::uint8_t> local;
    std::vector<std::uint8_t> remote;
};

class DtlsTransport {
public:
    enum class State { kHandshaking, kConnected, kFailed, kClosed };
    using Send = std::function<void(std::span<const std::uint8_t>)>;

    // A new identity; the error names what OpenSSL refused.
    static std::expected<std::unique_ptr<DtlsTransport>, std::string> create();
    ~DtlsTransport();
    DtlsTransport(const DtlsTransport&) = delete;
    DtlsTransport& operator=(const DtlsTransport&) = delete;

    // SHA-256 of our certificate: upper-case hex pairs joined by ':'.
    const std::string& fingerprint() const { return fingerprint_; }

    // Sets up the handshake in the given role; once the path is open, records go out through
    // `send`, one datagram each. The peer's certificate must have `fingerprint` under
    // `algorithm` ("sha-256").
    std::expected<void, std::string> start(bool client, std::string_view algorithm,
                                           std::vector<std::uint8_t> fingerprint, Send send);
    // ICE has a selected pair: the handshake begins (a client's ClientHello goes out) and the
    // datagrams kept until now are read. Later calls do nothing.
    State open_path();
    // One DTLS datagram from the peer.
    State on_datagram(std::span<const std::uint8_t> datagram);
    // How long until a handshake flight is due for retransmission; nothing when none waits.
    std::optional<std::chrono::milliseconds> retransmit_in() const;
    // Retransmits a lost handshake flight when its time has come; fails the handshake when
    // the peer has stayed silent through every retransmission.
    State on_timer();
    // Sends close_notify once connected.
    void close();

    State state() const { return state_; }
    // Set once connected.
    const SrtpKeys& srtp_keys() const { return keys_; }
    // Why the handshake failed.
    const std::string& failure() const { return failure_; }

private:
    struct Identity;
    explicit DtlsTransport(std::unique_ptr<Identity> identity, std::string fingerprint);
    static int verify_peer(int preverified, ::x509_store_ctx_st* store);
    void step_handshake();
    void finish_handshake();

    std::unique_ptr<Identity> identity_;
    std::string fingerprint_;
    SSL* ssl_ = nullptr;
    Send send_;
    std::string peer_algorithm_;
    std::vector<std::uint8_t> peer_fingerprint_;
    bool path_open_ = false;
    // Datagrams from the peer before the path opened, at most kMaxEarly.
    static constexpr std::size_t kMaxEarly = 8;
    std::deque<std::vector<std::uint8_t>> early_;
    State state_ = State::kHandshaking;
    SrtpKeys keys_;
    std::string failure_;
};

}  // namespace brix::camera::webrtc
