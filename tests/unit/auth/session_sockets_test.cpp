/*
 * Checks that open WebSockets are closed when the session behind them ends, be it by a user's
 * sessions being ended, by all being ended, or by expiry. open registers a channel with its holder
 * and returns a lease, which tells whether the socket may still act and whose release takes the
 * socket off the register. Recording channels count the closes, and a manual clock drives the
 * expiry pass on its own thread.
 */
#include "auth/session_sockets.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/manual_clock.hpp"

namespace brix::auth {
namespace {

using std::chrono::seconds;

// A socket's channel that only records the closes asked of it.
class RecordingChannel final : public http::WebSocketChannel {
public:
    void send_text(std::string) override {}
    void send_binary(stream::SharedBytes) override {}
    void send_binaries(std::vector<stream::SharedBytes>) override {}
    void post(std::function<void()>) override {}
    // A plain close is recorded as well, so that it cannot slip past the checks that count closes.
    void close() override { closes.push_back({}); }
    void close_with(http::CloseStatus status) override { closes.push_back(std::move(status)); }
    std::uint64_t dropped() const override { return 0; }

    std::vector<http::CloseStatus> closes;
};

const Clock::System kNow{seconds(2'000'000'000)};

struct OpenSocket {
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    // Holding the lease keeps the socket registered; the separate channel pointer lets a test read
    // the closes afterwards.
    std::shared_ptr<SessionSockets::Lease> lease;
};

// The default end lies an hour ahead, so that expiry plays no part unless a test asks for it.
OpenSocket open_socket(SessionSockets& sockets, std::string user, Clock::System end = kNow + seconds(3600)) {
    OpenSocket socket;
    socket.lease = sockets.open({std::move(user), end}, socket.channel);
    return socket;
}

void expect_closed_once(const OpenSocket& socket, std::string_view reason) {
    ASSERT_EQ(socket.channel->closes.size(), 1u);
    EXPECT_EQ(socket.channel->closes[0].code, 1008);
    EXPECT_EQ(socket.channel->closes[0].reason, reason);
    // Holds even where the session's own end is later than kNow: being closed ends the lease at
    // once.
    EXPECT_FALSE(socket.lease->lasts(kNow));
}

TEST(SessionSockets, EndingAUsersSessionsClosesEachOfItsSocketsOnceAndNoOtherUsers) {
    SessionSockets sockets;
    const auto first = open_socket(sockets, "pilot");
    const auto second = open_socket(sockets, "pilot");
    // The name begins with the other user's name, so matching by prefix would close this socket
    // too.
    const auto other = open_socket(sockets, "pilot-2");

    sockets.end_sessions_of("pilot");
    expect_closed_once(first, "Session ended");
    expect_closed_once(second, "Session ended");
    EXPECT_TRUE(other.channel->closes.empty());
    EXPECT_TRUE(other.lease->lasts(kNow));

    // A second end finds nothing left of the user; replacing the users table ends the rest.
    sockets.end_sessions_of("pilot");
    sockets.end_all();
    expect_closed_once(first, "Session ended");
    expect_closed_once(other, "Session ended");
}

TEST(SessionSockets, ASocketLastsUntilItsSessionEndsAndThePassClosesItThen) {
    SessionSockets sockets;
    // The end itself no longer belongs to the session: a socket ending at kNow lasts one second
    // before it but not at kNow.
    const auto ending = open_socket(sockets, "pilot", kNow);
    const auto later = open_socket(sockets, "pilot", kNow + seconds(1));
    EXPECT_TRUE(ending.lease->lasts(kNow - seconds(1)));
    // Past its end a socket acts no more, before any pass has closed it.
    EXPECT_FALSE(ending.lease->lasts(kNow));

    sockets.end_expired(kNow - seconds(1));
    EXPECT_TRUE(ending.channel->closes.empty());
    sockets.end_expired(kNow);
    expect_closed_once(ending, "Session expired");
    EXPECT_TRUE(later.channel->closes.empty());
}

// The pass sleeps while no socket is open, wakes when one is registered, and then sleeps until
// that socket's session ends.
TEST(SessionSockets, TheExpiryPassSleepsUntilTheEarliestSessionEnds) {
    SessionSockets sockets;
    test::ManualClock clock(kNow);
    // Declared last, so it is destroyed first: a jthread asks for the stop and joins while the
    // clock and the sockets still exist.
    std::jthread pass([&](std::stop_token stop) { sockets.run_expiry(clock, std::move(stop)); });
    // The pass must be asleep before the clock moves, or the count of waits below would depend on
    // thread timing.
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(seconds(30));
    EXPECT_EQ(clock.waits_begun(), 1) << "woke with no socket open";

    const auto socket = open_socket(sockets, "pilot", clock.system_now() + seconds(10));
    // The second wait shows that registering the socket woke the pass and that it now sleeps
    // towards the new end.
    ASSERT_TRUE(clock.await_waits_begun(2, std::chrono::milliseconds(10000)));
    clock.advance(seconds(9));
    EXPECT_EQ(clock.waits_begun(), 2) << "woke before the session ended";
    clock.advance(seconds(1));
    // The third wait begins after the pass has done its closing, so the recorded close can be read
    // now.
    ASSERT_TRUE(clock.await_waits_begun(3, std::chrono::milliseconds(10000)));
    expect_closed_once(socket, "Session expired");
}

TEST(SessionSockets, ASocketThatHasGoneIsNeverClosed) {
    SessionSockets sockets;
    auto gone = open_socket(sockets, "pilot");
    // Keeps the channel alive, so that only the released lease can explain why nothing is closed.
    const auto channel = gone.channel;
    gone.lease.reset();
    sockets.end_all();
    EXPECT_TRUE(channel->closes.empty());
}

TEST(SessionSockets, ASessionTokenEndsWhenTheGateStopsTakingItAStreamTokenWithinOneSessionLifetime) {
    Claims session;
    session.sub = "pilot";
    session.exp = 2'000'000'100;
    const auto by_session = socket_holder(session, kNow);
    EXPECT_EQ(by_session.user_id, "pilot");
    // exp is 2'000'000'100, and the gate takes a token for 60 s beyond it, hence 160 at the end.
    EXPECT_EQ(by_session.session_end, Clock::System(seconds(2'000'000'160)));

    // The gate's claims for a stream token carry the user but no session end.
    Claims stream;
    stream.sub = "pilot";
    stream.role = "telemetry-mavlink-ws";
    const auto by_token = socket_holder(stream, kNow);
    EXPECT_EQ(by_token.user_id, "pilot");
    // With no exp to go by, the end is set one session lifetime, 86400 s, after the time passed
    // in.
    EXPECT_EQ(by_token.session_end, kNow + seconds(86400));
}

}  // namespace
}  // namespace brix::auth
