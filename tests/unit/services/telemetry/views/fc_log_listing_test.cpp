/*
 * Checks how list_fc_logs asks a flight controller for its logs and when it stops waiting: at once
 * when the announced number has arrived, after 500 ms without a new reply, or at a deadline of
 * four seconds. A test calls begin(), files answers with reply(), moves time with step() or
 * finish(), and at the end takes the queued frames to see what was sent. Each step waits until the
 * listing has either gone back to waiting or answered, so the measured times are exact and do not
 * depend on thread scheduling.
 */
#include "services/telemetry/views/fc_log_listing.hpp"

#include <gtest/gtest.h>

#include <future>

#include "services/telemetry/link/message_handler.hpp"
#include "services/telemetry/mavlink/messages.hpp"
#include "support/fc_frames.hpp"
#include "support/manual_clock.hpp"

namespace brix::telemetry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
namespace msg_id = mavlink::msg_id;

using Listing = std::expected<FcLogListing, std::string>;

// The listing runs on its own thread against a clock the test moves in poll-sized steps; the
// flight controller's replies are filed by the message handler as the link thread files them.
class FcLogListingTest : public testing::Test {
protected:
    // Set by hand instead of through start(), so there is no link thread: nothing else takes
    // frames from the send queue or files replies.
    FcLogListingTest() { service_.cells().running.store(true); }
    ~FcLogListingTest() override {
        service_.cells().running.store(false);
        // A test that ended early leaves the listing waiting on a clock that nobody moves, and the
        // future of std::async blocks in its destructor until the thread ends. Time is therefore
        // pushed on until it does. After get() the future is no longer valid and there is nothing
        // to wait for.
        if (listing_.valid()) {
            while (listing_.wait_for(milliseconds(0)) != std::future_status::ready) clock_.advance(seconds(1));
        }
    }

    void begin() {
        // Read before the thread starts, so that its first wait cannot slip by uncounted. Once
        // that wait has begun, the listing is ready for replies.
        const auto begun = clock_.waits_begun();
        listing_ = std::async(std::launch::async, [this] { return list_fc_logs(service_); });
        ASSERT_TRUE(clock_.await_waits_begun(begun + 1, milliseconds(10000)));
    }
    void reply(std::uint16_t id, std::uint16_t num_logs) {
        // The log size is 1000 plus the id, so a test can tell whose entry it got: id 2 has 1002
        // bytes.
        handle_frame(service_.cells(), clock_, test::parse_one(test::log_entry(id, num_logs, 1000u + id)));
    }
    // One poll interval; false once the listing has answered.
    bool step() {
        // Taken before the clock moves, because the listing may wake and begin its next wait at
        // once.
        const auto begun = clock_.waits_begun();
        clock_.advance(milliseconds(50));
        elapsed_ += milliseconds(50);
        // After a poll the listing either begins another wait or returns, and a returned one never
        // waits again. Both are watched in turn, as watching one alone could hang.
        while (!clock_.await_waits_begun(begun + 1, milliseconds(5))) {
            if (listing_.wait_for(milliseconds(0)) == std::future_status::ready) return false;
        }
        return true;
    }
    Listing finish() {
        while (step()) {
        }
        return listing_.get();
    }
    // The frames the listing queued for the flight controller, oldest first.
    std::vector<mavlink::MavlinkFrame> queued() {
        // Empties the queue while reading it, so a second call sees just what was queued since.
        std::vector<mavlink::MavlinkFrame> frames;
        while (auto frame = service_.cells().tx_queue.pop()) frames.push_back(test::parse_one(*frame));
        return frames;
    }
    static std::vector<std::uint16_t> ids(const FcLogListing& listing) {
        std::vector<std::uint16_t> ids;
        for (const auto& entry : listing.logs.entries) ids.push_back(entry.id);
        return ids;
    }

    test::ManualClock clock_;
    TelemetryService service_{clock_};
    std::future<Listing> listing_;
    milliseconds elapsed_{0};
};

TEST_F(FcLogListingTest, AskedOfTheLatchedIdsAndEndedWithOneRequestEnd) {
    service_.cells().fc_link.with([](FcLinkState& link) {
        link.observed_sys_id = 7;
        link.observed_comp_id = 1;
    });
    begin();
    reply(2, 3);
    reply(1, 3);
    reply(3, 3);
    const auto listing = finish();
    ASSERT_TRUE(listing) << listing.error();
    // Answered at the first poll that saw all three, in id order.
    EXPECT_EQ(elapsed_, milliseconds(50));
    EXPECT_EQ(ids(*listing), (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_FALSE(listing->logs.empty);
    // Entry 1 is the log with id 2, although its reply was filed first.
    EXPECT_EQ(listing->logs.entries[1].size, 1002u);
    EXPECT_EQ(listing->logs.refreshed_unix_s, unix_seconds(clock_.system_now()));
    EXPECT_EQ(listing->target_system, 7);
    EXPECT_EQ(listing->target_component, 1);

    const auto frames = queued();
    ASSERT_EQ(frames.size(), 2u);
    // The payload is the first id, the last id, then the target system and component. 0 to 0xFFFF,
    // low byte first, asks for every log; 7 and 1 are the latched ids.
    EXPECT_EQ(frames[0].msg_id, msg_id::kLogRequestList);
    EXPECT_EQ(std::vector<std::uint8_t>(frames[0].payload.begin(), frames[0].payload.begin() + 6),
              (std::vector<std::uint8_t>{0, 0, 0xFF, 0xFF, 7, 1}));
    EXPECT_EQ(frames[1].msg_id, msg_id::kLogRequestEnd);
    EXPECT_EQ(frames[1].payload[0], 7);
    EXPECT_EQ(frames[1].payload[1], 1);
}

struct EndCase {
    const char* name;
    // Replies (id, num_logs) filed before each poll, poll by poll.
    std::vector<std::vector<std::pair<std::uint16_t, std::uint16_t>>> replies;
    milliseconds answered_after;
    std::vector<std::uint16_t> ids;
    bool empty;
};

TEST_F(FcLogListingTest, EndsWhenCompleteQuietOrOutOfTime) {
    // A reply filed at one poll is seen at the next, 50 ms later. In the third case the second
    // reply comes at 150 ms, so the quiet time ends at 150 + 500 = 650. In the fourth, going by
    // the latest count of 1 would end the listing at 50 ms with two logs, but the 3 announced
    // earlier holds until the third arrives.
    const std::vector<EndCase> cases{
        {"no logs", {{}, {{0, 0}}}, milliseconds(100), {}, true},
        {"two of three, then quiet", {{{1, 3}, {2, 3}}}, milliseconds(500), {1, 2}, false},
        {"the second reply restarts the quiet time", {{{1, 3}}, {}, {}, {{2, 3}}}, milliseconds(650), {1, 2}, false},
        {"the largest count decides", {{{1, 3}, {2, 1}}, {{3, 1}}}, milliseconds(100), {1, 2, 3}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one service and clock, so the measured time starts over here, and
        // entries of the case before must not turn up in the next listing.
        elapsed_ = milliseconds(0);
        begin();
        bool answered = false;
        for (const auto& poll : c.replies) {
            for (const auto& [id, num_logs] : poll) reply(id, num_logs);
            if (!step()) {
                answered = true;
                break;
            }
        }
        // Once the listing has answered, finish() would still take one more step and add 50 ms to
        // elapsed_, so the result is fetched directly.
        const auto listing = answered ? listing_.get() : finish();
        ASSERT_TRUE(listing) << listing.error();
        EXPECT_EQ(elapsed_, c.answered_after);
        EXPECT_EQ(ids(*listing), c.ids);
        EXPECT_EQ(listing->logs.empty, c.empty);
        const auto frames = queued();
        ASSERT_FALSE(frames.empty());
        // One end request for each listing, and as the last frame, however the listing came to its
        // end.
        EXPECT_EQ(std::ranges::count(frames, msg_id::kLogRequestEnd, &mavlink::MavlinkFrame::msg_id), 1);
        EXPECT_EQ(frames.back().msg_id, msg_id::kLogRequestEnd);
    }
}

TEST_F(FcLogListingTest, RepliesThatKeepComingAreTakenUntilTheDeadline) {
    begin();
    std::uint16_t id = 0;
    // One reply every 300 ms of a hundred announced: never complete, never quiet.
    while (true) {
        // Replies go out at 0, 300 and so on up to 3900 ms, which makes 14. The gaps stay below
        // the 500 ms quiet time, so the deadline alone ends the listing, and what has arrived by
        // then is still a success.
        if (elapsed_.count() % 300 == 0) reply(++id, 100);
        if (!step()) break;
    }
    const auto listing = listing_.get();
    ASSERT_TRUE(listing);
    EXPECT_EQ(elapsed_, seconds(4));
    EXPECT_EQ(listing->logs.entries.size(), 14u);
    EXPECT_EQ(queued().back().msg_id, msg_id::kLogRequestEnd);
}

TEST_F(FcLogListingTest, SilenceFailsAfterTheDeadlineWithTheEndQueued) {
    begin();
    // The quiet time does not apply before the first reply: a silent controller gets the full four
    // seconds, not 500 ms.
    const auto listing = finish();
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "no LOG_ENTRY replies from flight controller");
    EXPECT_EQ(elapsed_, seconds(4));
    const auto frames = queued();
    ASSERT_EQ(frames.size(), 2u);
    // Nothing latched: system 1, component 1.
    EXPECT_EQ(frames[0].payload[4], 1);
    EXPECT_EQ(frames[0].payload[5], 1);
    EXPECT_EQ(frames[1].msg_id, msg_id::kLogRequestEnd);
}

TEST_F(FcLogListingTest, StoppedTelemetryLeavesTheListAlone) {
    reply(4, 9);
    service_.cells().running.store(false);
    // Called directly on the test's thread: with telemetry stopped it returns without waiting, so
    // nobody has to move the clock.
    const auto listing = list_fc_logs(service_);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "telemetry is not running");
    // The entry filed beforehand is still there: the running check comes before the old list is
    // cleared and before any request is queued.
    EXPECT_EQ(service_.fc_logs().entries.size(), 1u);
    EXPECT_TRUE(queued().empty());
}

}  // namespace
}  // namespace brix::telemetry
