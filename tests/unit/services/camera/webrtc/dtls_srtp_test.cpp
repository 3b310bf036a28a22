/*
 * Runs DTLS handshakes between two DtlsTransport objects in one process and uses the resulting
 * keys to protect and open SRTP and SRTCP packets. Pair connects the two ends through queues,
 * which a test can inspect, empty or deliver by hand. Each end must be started with the
 * fingerprint it expects of the other, and it writes nothing until open_path is called.
 */
#include "services/camera/webrtc/dtls_transport.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "support/eventually.hpp"

#include "services/camera/webrtc/rtcp.hpp"
#include "services/camera/webrtc/srtp_session.hpp"
#include "text/hex.hpp"

namespace brix::camera::webrtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The text must be hex digits with optional colons, as the decoded result is used without a check.
Bytes fingerprint_bytes(const std::string& text) {
    std::string digits;
    for (const char c : text) {
        if (c != ':') digits += c;
    }
    const auto bytes = text::hex_decode(digits);
    return Bytes(bytes->begin(), bytes->end());
}

// Two ends of a DTLS-SRTP connection joined by in-memory datagram queues.
struct Pair {
    std::unique_ptr<DtlsTransport> client = *DtlsTransport::create();
    std::unique_ptr<DtlsTransport> server = *DtlsTransport::create();
    // The send callbacks only queue datagrams, so neither end is called from inside the other and
    // a test decides what arrives and when.
    std::deque<Bytes> to_client, to_server;

    // Each argument is what that end expects of its peer, so client_expects is the server's
    // fingerprint. The callbacks capture this, so a Pair must not be moved after set_up.
    void set_up(const Bytes& client_expects, const Bytes& server_expects) {
        ASSERT_TRUE(server->start(false, "sha-256", server_expects, [this](std::span<const std::uint8_t> d) {
            to_client.emplace_back(d.begin(), d.end());
        }));
        ASSERT_TRUE(client->start(true, "sha-256", client_expects, [this](std::span<const std::uint8_t> d) {
            to_server.emplace_back(d.begin(), d.end());
        }));
    }

    void start(const Bytes& client_expects, const Bytes& server_expects) {
        set_up(client_expects, server_expects);
        server->open_path();
        client->open_path();
        exchange();
    }

    // Delivering a datagram may queue replies on the other side, so the rounds go on until both
    // queues are empty. The limit of 50 ends the loop if the two sides never fall silent.
    void exchange() {
        for (int round = 0; round < 50 && (!to_client.empty() || !to_server.empty()); ++round) {
            while (!to_server.empty()) {
                // The datagram is read in place, so it is removed only after the call.
                server->on_datagram(to_server.front());
                to_server.pop_front();
            }
            while (!to_client.empty()) {
                client->on_datagram(to_client.front());
                to_client.pop_front();
            }
        }
    }
};

TEST(DtlsSrtp, HandshakeWithMatchingFingerprintsGivesMatchingKeys) {
    Pair pair;
    pair.start(fingerprint_bytes(pair.server->fingerprint()), fingerprint_bytes(pair.client->fingerprint()));
    ASSERT_EQ(pair.server->state(), DtlsTransport::State::kConnected) << pair.server->failure();
    ASSERT_EQ(pair.client->state(), DtlsTransport::State::kConnected) << pair.client->failure();
    // The keys mirror each other: what one end uses to send, the other uses to receive.
    EXPECT_EQ(pair.server->srtp_keys().local, pair.client->srtp_keys().remote);
    EXPECT_EQ(pair.server->srtp_keys().remote, pair.client->srtp_keys().local);
    EXPECT_EQ(pair.server->srtp_keys().local.size(), 30u);
    EXPECT_NE(pair.server->srtp_keys().local, pair.server->srtp_keys().remote);

    // What one side protects, the other opens; a changed byte does not authenticate.
    auto sender = SrtpSession::create(pair.client->srtp_keys());
    auto receiver = SrtpSession::create(pair.server->srtp_keys());
    ASSERT_TRUE(sender && receiver);
    const auto report = sender_report_packet({.ssrc = 7}, "peer");
    auto packet = report;
    ASSERT_TRUE(sender->protect_rtcp(packet));
    EXPECT_GT(packet.size(), report.size());
    // The copy has to be made before unprotect_rtcp, which turns packet back into the plain report
    // in place.
    auto tampered = packet;
    tampered[10] ^= 1;
    EXPECT_TRUE(receiver->unprotect_rtcp(packet));
    EXPECT_EQ(packet, report);
    EXPECT_FALSE(receiver->unprotect_rtcp(tampered));

    // An RTP packet with sequence number 1, timestamp 9 and SSRC 7, followed by four payload
    // bytes.
    Bytes rtp{0x80, 96, 0, 1, 0, 0, 0, 9, 0, 0, 0, 7, 0x65, 1, 2, 3};
    auto protected_rtp = rtp;
    ASSERT_TRUE(sender->protect_rtp(protected_rtp));
    // The same sequence number is protected a second time, which must succeed for a packet to be
    // sent again.
    auto again = rtp;
    EXPECT_TRUE(sender->protect_rtp(again)) << "a resent packet is protected again";
}

TEST(DtlsSrtp, APeerWhoseCertificateDoesNotMatchTheOfferIsRefused) {
    Pair pair;
    auto wrong = fingerprint_bytes(pair.client->fingerprint());
    // Inverting one byte guarantees a mismatch. Only the server's expectation is wrong, so it is
    // the server that must fail and end up without keys.
    wrong[0] ^= 0xFF;
    pair.start(fingerprint_bytes(pair.server->fingerprint()), wrong);
    EXPECT_EQ(pair.server->state(), DtlsTransport::State::kFailed);
    EXPECT_NE(pair.client->state(), DtlsTransport::State::kConnected);
    EXPECT_TRUE(pair.server->srtp_keys().local.empty());
}

TEST(DtlsSrtp, NothingIsWrittenBeforeThePathOpensAndWhatCameEarlierIsReadThen) {
    Pair pair;
    // Only set_up is called, leaving both paths closed so that each can be opened at a chosen
    // moment.
    pair.set_up(fingerprint_bytes(pair.server->fingerprint()), fingerprint_bytes(pair.client->fingerprint()));
    EXPECT_TRUE(pair.to_server.empty()) << "a ClientHello before there is a path";
    EXPECT_FALSE(pair.client->retransmit_in());

    // The browser's ClientHello arrives before our ICE checks have selected a pair.
    pair.client->open_path();
    ASSERT_EQ(pair.to_server.size(), 1u);
    pair.server->on_datagram(pair.to_server.front());
    pair.to_server.pop_front();
    EXPECT_TRUE(pair.to_client.empty()) << "a flight with nowhere to go";

    // Opening the path processes the ClientHello held since on_datagram, so the server's reply is
    // queued without the client sending again.
    EXPECT_EQ(pair.server->open_path(), DtlsTransport::State::kHandshaking);
    EXPECT_FALSE(pair.to_client.empty());
    pair.exchange();
    EXPECT_EQ(pair.server->state(), DtlsTransport::State::kConnected) << pair.server->failure();
    EXPECT_EQ(pair.client->state(), DtlsTransport::State::kConnected) << pair.client->failure();
    EXPECT_FALSE(pair.client->retransmit_in()) << "no timer once connected";
}

TEST(DtlsSrtp, ALostFlightIsResentAfterAShortTimerThatDoubles) {
    using namespace std::chrono_literals;
    Pair pair;
    pair.set_up(fingerprint_bytes(pair.server->fingerprint()), fingerprint_bytes(pair.client->fingerprint()));
    pair.client->open_path();
    pair.to_server.clear();  // lost
    const auto first = pair.client->retransmit_in();
    ASSERT_TRUE(first);
    EXPECT_LE(*first, 100ms);
    // on_timer is called repeatedly until the timer has run out and the ClientHello is written
    // again.
    EXPECT_TRUE(test::eventually(
        [&] {
            pair.client->on_timer();
            return !pair.to_server.empty();
        },
        5s));
    const auto second = pair.client->retransmit_in();
    ASSERT_TRUE(second);
    // The new timer is twice the first, less the time already passed, so it lies above 100 ms and
    // at most at 200 ms.
    EXPECT_GT(*second, 100ms);
    EXPECT_LE(*second, 200ms);

    // The server joins only now and completes the handshake from the resent datagram.
    pair.server->open_path();
    pair.exchange();
    EXPECT_EQ(pair.client->state(), DtlsTransport::State::kConnected) << pair.client->failure();
}

TEST(DtlsSrtp, EachConnectionHasItsOwnCertificate) {
    const auto a = *DtlsTransport::create();
    const auto b = *DtlsTransport::create();
    // A SHA-256 digest has 32 bytes, each written as two digits, with 31 colons between them: 95
    // characters.
    EXPECT_EQ(a->fingerprint().size(), 32u * 3 - 1);
    EXPECT_NE(a->fingerprint(), b->fingerprint());
}

}  // namespace
}  // namespace brix::camera::webrtc
