/*
 * Runs the DTLS handshake of one connection through memory instead of a socket. Incoming datagrams
 * are written into a memory BIO and then drive OpenSSL a step further; outgoing records leave
 * through a custom BIO that calls the owner's send function. The order is create(), start(),
 * open_path(), with on_datagram() and on_timer() moving the handshake on from there. Success ends
 * in finish_handshake(), which fills the SRTP keys before the state becomes connected. OpenSSL's
 * per-thread error queue is emptied after each step so that one step's errors do not colour the
 * next.
 */
#include "services/camera/webrtc/dtls_transport.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

namespace brix::camera::webrtc {
namespace {

// Handshake records stay below the smallest path MTU the preview meets.
constexpr long kMtu = 1200;
constexpr std::string_view kSrtpProfile = "SRTP_AES128_CM_SHA1_80";
constexpr std::size_t kKeyLength = 16;
constexpr std::size_t kSaltLength = 14;
// Retransmission timer of a handshake flight: OpenSSL's default starts at 1 s, which a lost
// first flight costs the viewer in full.
constexpr unsigned kFirstRetransmitUs = 100'000;
constexpr unsigned kLastRetransmitUs = 60'000'000;

// OpenSSL passes 0 for the first wait and the last wait afterwards, so the delays run 100 ms, 200
// ms, 400 ms and so on. The tenth is 51.2 s, and the next would be 102.4 s but is held at 60 s.
unsigned retransmit_timer(SSL*, unsigned previous_us) {
    return previous_us == 0 ? kFirstRetransmitUs : std::min(2 * previous_us, kLastRetransmitUs);
}

// Reports the oldest queued error, usually the root cause, and drops the rest. With an empty queue
// the text stays "unknown error".
std::string openssl_error(std::string_view what) {
    char text[256] = "unknown error";
    if (const auto code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return fmt::format("{}: {}", what, text);
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct CtxFree {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};

// One slot number for the whole process, reserved on first use; each SSL object stores its own
// transport pointer in that slot.
int ssl_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A write-only BIO that hands each record flight to the transport as one datagram.
BIO_METHOD* datagram_out_method() {
    static BIO_METHOD* method = [] {
        auto* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "preview-dtls-out");
        BIO_meth_set_create(m, [](BIO* bio) {
            // OpenSSL refuses to write to a BIO that is not marked as initialised.
            BIO_set_init(bio, 1);
            return 1;
        });
        BIO_meth_set_write(m, [](BIO* bio, const char* data, int length) {
            // The BIO's data is the address of the transport's send_ member, set in start().
            const auto& send = *static_cast<DtlsTransport::Send*>(BIO_get_data(bio));
            send(std::span(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)));
            return length;
        });
        BIO_meth_set_ctrl(m, [](BIO*, int command, long, void*) -> long {
            switch (command) {
                // The handshake flushes after writing a flight and treats a result of 0 as a write
                // still to be finished, so this must answer 1.
                case BIO_CTRL_FLUSH:
                    return 1;
                case BIO_CTRL_DGRAM_QUERY_MTU:
                    return kMtu;
                default:
                    return 0;
            }
        });
        return m;
    }();
    return method;
}

// Gives an empty vector on failure. verify_peer() refuses an empty expected fingerprint, so a
// failed digest can never count as a match.
std::vector<std::uint8_t> digest_of(X509* cert, const EVP_MD* md) {
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    if (X509_digest(cert, md, digest.data(), &length) != 1) return {};
    digest.resize(length);
    return digest;
}

// "sha-256" and the like, as the offer names them.
const EVP_MD* digest_named(std::string_view algorithm) {
    // OpenSSL's names have no hyphen: "sha-256" is looked up as "sha256". An unknown name gives
    // null.
    std::string name;
    std::copy_if(algorithm.begin(), algorithm.end(), std::back_inserter(name), [](char c) { return c != '-'; });
    return EVP_get_digestbyname(name.c_str());
}

}  // namespace

// The owning pointers release whatever has been made so far when create() returns early.
struct DtlsTransport::Identity {
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    std::unique_ptr<X509, X509Free> cert;
    std::unique_ptr<SSL_CTX, CtxFree> context;
};

std::expected<std::unique_ptr<DtlsTransport>, std::string> DtlsTransport::create() {
    auto identity = std::make_unique<Identity>();
    identity->key.reset(EVP_EC_gen("P-256"));
    if (!identity->key) return std::unexpected(openssl_error("make the DTLS key"));

    identity->cert.reset(X509_new());
    X509* cert = identity->cert.get();
    std::uint64_t serial = 0;
    if (!cert || RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) {
        return std::unexpected(openssl_error("make the DTLS certificate"));
    }
    // X.509 counts versions from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    // The shift clears the top bit, which keeps the serial within 63 bits.
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial >> 1);
    // Valid from a day ago, so a peer whose clock runs up to a day behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    X509_set_pubkey(cert, identity->key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zub-preview"), -1, -1,
                               0);
    // Issuer equal to subject makes the certificate self-signed.
    X509_set_issuer_name(cert, name);
    // Signing comes last because the signature covers the fields set above. It returns the
    // signature's size, hence 0 for failure.
    if (X509_sign(cert, identity->key.get(), EVP_sha256()) == 0) {
        return std::unexpected(openssl_error("sign the DTLS certificate"));
    }

    // The method without a fixed role; start() chooses between client and server for each SSL.
    identity->context.reset(SSL_CTX_new(DTLS_method()));
    SSL_CTX* context = identity->context.get();
    if (!context || SSL_CTX_use_certificate(context, cert) != 1 ||
        SSL_CTX_use_PrivateKey(context, identity->key.get()) != 1 ||
        SSL_CTX_set_min_proto_version(context, DTLS1_2_VERSION) != 1 ||
        // 0 means success here.
        SSL_CTX_set_tlsext_use_srtp(context, std::string(kSrtpProfile).c_str()) != 0) {
        return std::unexpected(openssl_error("set up DTLS"));
    }
    // In the server role these flags make OpenSSL ask for the browser's certificate and end the
    // handshake if none comes. Without them verify_peer() would not run there and the fingerprint
    // would go unchecked.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &DtlsTransport::verify_peer);
    SSL_CTX_set_read_ahead(context, 1);

    // The 32 bytes of SHA-256 become 64 hex digits and 31 colons, 95 characters.
    std::string fingerprint;
    for (const auto byte : digest_of(cert, EVP_sha256())) {
        if (!fingerprint.empty()) fingerprint += ':';
        fingerprint += fmt::format("{:02X}", byte);
    }
    return std::unique_ptr<DtlsTransport>(new DtlsTransport(std::move(identity), std::move(fingerprint)));
}

DtlsTransport::DtlsTransport(std::unique_ptr<Identity> identity, std::string fingerprint)
    : identity_(std::move(identity)), fingerprint_(std::move(fingerprint)) {}

DtlsTransport::~DtlsTransport() {
    // Also frees both BIOs, which belong to the SSL since SSL_set_bio. It runs before the members
    // are destroyed, so send_ is still there while the BIO points to it.
    if (ssl_) SSL_free(ssl_);
}

// OpenSSL's own verdict, the first argument, is ignored. Certificates above depth 0 pass unjudged,
// because only the digest of the peer's own certificate decides. On a match the recorded error is
// reset too, so the verification result does not keep the complaint about a self-signed
// certificate.
int DtlsTransport::verify_peer(int, X509_STORE_CTX* store) {
    // Browsers' certificates are self-signed: the offer's fingerprint is the only trust.
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* self = static_cast<const DtlsTransport*>(SSL_get_ex_data(ssl, ssl_index()));
    const EVP_MD* md = digest_named(self->peer_algorithm_);
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    const bool matches =
        md && cert && !self->peer_fingerprint_.empty() && digest_of(cert, md) == self->peer_fingerprint_;
    if (matches) X509_STORE_CTX_set_error(store, X509_V_OK);
    return matches ? 1 : 0;
}

// Meant to be called once per transport, since it replaces ssl_. Nothing is sent here: the role is
// only set, and the first handshake step waits for open_path().
std::expected<void, std::string> DtlsTransport::start(bool client, std::string_view algorithm,
                                                      std::vector<std::uint8_t> fingerprint, Send send) {
    if (!digest_named(algorithm)) return std::unexpected(fmt::format("unknown fingerprint algorithm {}", algorithm));
    peer_algorithm_ = algorithm;
    peer_fingerprint_ = std::move(fingerprint);
    send_ = std::move(send);

    ssl_ = SSL_new(identity_->context.get());
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(datagram_out_method());
    if (!ssl_ || !in || !out) {
        // BIO_free accepts null, so whichever of the two was made is released. An SSL that was
        // made stays in ssl_ for the destructor.
        BIO_free(in);
        BIO_free(out);
        return std::unexpected(openssl_error("start DTLS"));
    }
    // An empty memory BIO then reads as "try again" rather than end of file, so SSL_get_error
    // reports WANT_READ while the peer's next datagram is awaited.
    BIO_set_mem_eof_return(in, -1);
    // Keeps a raw pointer to the member, so the transport must stay at its address; it cannot be
    // copied and create() hands it out by unique_ptr.
    BIO_set_data(out, &send_);
    SSL_set_bio(ssl_, in, out);
    // verify_peer() is static and finds its transport through this pointer.
    SSL_set_ex_data(ssl_, ssl_index(), this);
    // Turns off asking the BIO for an MTU; the link MTU set next applies instead.
    SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
    DTLS_set_link_mtu(ssl_, kMtu);
    DTLS_set_timer_cb(ssl_, &retransmit_timer);
    if (client) {
        SSL_set_connect_state(ssl_);
    } else {
        SSL_set_accept_state(ssl_);
    }
    return {};
}

DtlsTransport::State DtlsTransport::open_path() {
    if (!ssl_ || path_open_) return state_;
    // Must be set before the kept datagrams are replayed: while it is false, on_datagram() would
    // put each of them back into the queue being emptied.
    path_open_ = true;
    // A client's handshake sends its ClientHello; a server's waits for one.
    if (!SSL_is_server(ssl_)) step_handshake();
    // Each entry is removed only after it has been read, because on_datagram() works on a view of
    // its storage.
    for (; !early_.empty(); early_.pop_front()) on_datagram(early_.front());
    return state_;
}

DtlsTransport::State DtlsTransport::on_datagram(std::span<const std::uint8_t> datagram) {
    // Ignores everything before start() and after the connection has failed or closed.
    if (!ssl_ || state_ == State::kFailed || state_ == State::kClosed) return state_;
    if (!path_open_) {
        // Copied, since the caller's buffer need not outlive the call. Once the queue is full,
        // further datagrams are dropped and left to the peer's retransmission.
        if (early_.size() < kMaxEarly) early_.emplace_back(datagram.begin(), datagram.end());
        return state_;
    }
    BIO_write(SSL_get_rbio(ssl_), datagram.data(), static_cast<int>(datagram.size()));
    if (state_ == State::kHandshaking) {
        step_handshake();
        return state_;
    }
    // No application data is carried; reading notices close_notify and alerts.
    std::uint8_t sink[2048];
    // Reads until nothing is left: data is discarded, WANT_READ ends the loop with the state
    // unchanged, a close_notify closes, and other results fail the connection.
    for (;;) {
        const int result = SSL_read(ssl_, sink, sizeof sink);
        if (result > 0) continue;
        const int error = SSL_get_error(ssl_, result);
        if (error == SSL_ERROR_ZERO_RETURN)
            state_ = State::kClosed;
        else if (error != SSL_ERROR_WANT_READ)
            state_ = State::kFailed;
        break;
    }
    // SSL_get_error looks at the thread's error queue, so a leftover entry could make a later
    // harmless WANT_READ look like a failure.
    ERR_clear_error();
    return state_;
}

// WANT_READ is the normal result between flights and leaves the state at handshaking.
void DtlsTransport::step_handshake() {
    const int result = SSL_do_handshake(ssl_);
    if (result == 1) {
        finish_handshake();
    } else if (const int error = SSL_get_error(ssl_, result); error != SSL_ERROR_WANT_READ) {
        state_ = State::kFailed;
        failure_ = openssl_error("DTLS handshake");
    }
    ERR_clear_error();
}

// A completed handshake is not enough: without an agreed SRTP profile there is nothing to key the
// media with, so the connection fails.
void DtlsTransport::finish_handshake() {
    const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(ssl_);
    // 60 bytes for both directions, two keys of 16 and two salts of 14.
    std::vector<std::uint8_t> material(2 * (kKeyLength + kSaltLength));
    constexpr std::string_view kLabel = "EXTRACTOR-dtls_srtp";
    if (!profile || profile->id != SRTP_AES128_CM_SHA1_80 ||
        SSL_export_keying_material(ssl_, material.data(), material.size(), kLabel.data(), kLabel.size(), nullptr, 0,
                                   0) != 1) {
        state_ = State::kFailed;
        failure_ = openssl_error("DTLS-SRTP keys");
        return;
    }
    // client key, server key, client salt, server salt
    const auto key_of = [&](bool client_side) {
        std::vector<std::uint8_t> key(material.begin() + (client_side ? 0 : kKeyLength),
                                      material.begin() + (client_side ? 0 : kKeyLength) + kKeyLength);
        // Client keys sit at 0 to 15 and client salts at 32 to 45; for the server, the key starts
        // at 16 and the salt at 32 + 14 = 46.
        const auto salt_at = 2 * kKeyLength + (client_side ? 0 : kSaltLength);
        key.insert(key.end(), material.begin() + salt_at, material.begin() + salt_at + kSaltLength);
        return key;
    };
    // Each side encrypts with the key of its own role, so the peer's remote key is our local one.
    const bool we_are_client = !SSL_is_server(ssl_);
    keys_.local = key_of(we_are_client);
    keys_.remote = key_of(!we_are_client);
    state_ = State::kConnected;
}

std::optional<std::chrono::milliseconds> DtlsTransport::retransmit_in() const {
    timeval left{};
    if (!ssl_ || !path_open_ || state_ != State::kHandshaking || DTLSv1_get_timeout(ssl_, &left) != 1) {
        return std::nullopt;
    }
    // Rounded up: a timer that fires early finds nothing due.
    const auto us = std::chrono::seconds(left.tv_sec) + std::chrono::microseconds(left.tv_usec);
    // With 99.4 ms left this gives 100 ms.
    return std::chrono::ceil<std::chrono::milliseconds>(us);
}

// DTLSv1_handle_timeout returns 0 when nothing is due and 1 after resending; neither changes the
// state, so calling early does no harm.
DtlsTransport::State DtlsTransport::on_timer() {
    if (ssl_ && path_open_ && state_ == State::kHandshaking && DTLSv1_handle_timeout(ssl_) < 0) {
        state_ = State::kFailed;
        failure_ = openssl_error("DTLS handshake: the peer answered no retransmission");
    }
    return state_;
}

// Sends through send_ at once, so the path must still exist. It does not wait for the peer's
// answer and leaves state_ as it was.
void DtlsTransport::close() {
    if (ssl_ && state_ == State::kConnected) SSL_shutdown(ssl_);
    ERR_clear_error();
}

}  // namespace brix::camera::webrtc
