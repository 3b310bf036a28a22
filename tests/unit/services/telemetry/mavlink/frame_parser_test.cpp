// The frame parser against streams of node-mavlink's frames: every stream is fed whole, split in
// two at every byte position and one byte at a time, and must give the same frames each way.
#include "services/telemetry/mavlink/frame_parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/byte_streams.hpp"
#include "support/golden_frames.hpp"

namespace brix::telemetry::mavlink {
namespace {

using namespace test;

// nth counts from zero among frames of the same name, so received("HEARTBEAT", 2) is the third
// heartbeat. The decrement runs only after the name has matched, so other messages do not use up
// the count. A missing frame throws instead of letting a test run on the wrong one.
const GoldenFrame& received(std::string_view message, std::size_t nth = 0) {
    for (const auto& frame : golden_frames().received)
        if (frame.message == message && nth-- == 0) return frame;
    throw std::out_of_range(std::string(message));
}

Bytes first(const Bytes& bytes, std::size_t n) {
    return slice(bytes, 0, n);
}

struct Parsed {
    std::vector<MavlinkFrame> frames;
    std::uint64_t crc_failures = 0;
    std::size_t buffered = 0;
};

// Pushes the chunks one after the other, taking every frame after each push, as the link thread does.
Parsed parse(const std::vector<Bytes>& chunks) {
    FrameParser parser;
    Parsed parsed;
    for (const auto& chunk : chunks) {
        parser.push(chunk);
        while (auto frame = parser.next_frame()) parsed.frames.push_back(*frame);
    }
    // Read once after the last chunk, because taking the count also resets it. What is still
    // buffered then are the bytes the parser holds back for a frame not yet complete.
    parsed.crc_failures = parser.take_crc_failures();
    parsed.buffered = parser.buffered();
    return parsed;
}

void expect_frame(const MavlinkFrame& frame, const GoldenFrame& golden) {
    EXPECT_EQ(frame.msg_id, golden.id) << golden.message;
    EXPECT_EQ(frame.sys_id, golden.sys) << golden.message;
    EXPECT_EQ(frame.comp_id, golden.comp) << golden.message;
    EXPECT_EQ(Bytes(frame.received_payload().begin(), frame.received_payload().end()), golden.payload())
        << golden.message;
    // Senders cut trailing zeros, so the rest of the fixed array must be zero for a reader to find
    // the missing fields as 0. This also shows that nothing of an earlier, longer frame was left
    // behind.
    const auto past = std::span(frame.payload).subspan(frame.payload_len);
    EXPECT_TRUE(std::all_of(past.begin(), past.end(), [](auto byte) { return byte == 0; })) << golden.message;
}

TEST(FrameParser, EveryGoldenFrameInOneStreamAtEverySplit) {
    const auto& frames = golden_frames().received;
    const auto stream = concatenate(frames);
    for (const auto& chunks : every_split(stream)) {
        const auto parsed = parse(chunks);
        // An ASSERT, because the loop below indexes parsed.frames and would run past its end if a
        // frame were missing.
        ASSERT_EQ(parsed.frames.size(), frames.size()) << chunks.size() << " chunks";
        for (std::size_t i = 0; i < frames.size(); ++i) expect_frame(parsed.frames[i], frames[i]);
        EXPECT_EQ(parsed.crc_failures, 0u);
        EXPECT_EQ(parsed.buffered, 0u);
    }
}

// Works on a copy, so the shared golden frame keeps its bytes; at() throws if the position lies
// outside the frame.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// Holds a stream, the golden frames it must give in order, the checksum failures it must count,
// and the bytes that must still be waiting at the end.
struct StreamCase {
    std::string name;
    Bytes stream;
    std::vector<const GoldenFrame*> frames;
    std::uint64_t crc_failures = 0;
    std::size_t left_over = 0;
};

TEST(FrameParser, StreamCasesAtEverySplit) {
    const auto& heartbeat = received("HEARTBEAT");
    const auto& attitude = received("ATTITUDE");
    const auto& text = received("STATUSTEXT");  // its message id byte is 0xFD
    const auto& signed_heartbeat = received("HEARTBEAT", 2);
    const auto& gps = received("GPS_RAW_INT");
    const auto bad_checksum = with_byte(heartbeat.bytes, heartbeat.bytes.size() - 1, heartbeat.bytes.back() ^ 0x01);
    // The message id takes three bytes from offset 7, lowest first: 0x2C is 44 and 0x01 stands for
    // 256, which makes 300.
    const auto unknown_id = with_byte(with_byte(attitude.bytes, 7, 0x2C), 8, 0x01);  // id 300
    // A lone start byte whose header names id 300 and claims 200 payload bytes.
    const Bytes false_start{0xFD, 200, 0, 0, 0, 1, 1, 0x2C, 0x01, 0x00};
    const auto v1 = concatenate(golden_frames().v1);

    // An unknown id counts no failure, since the checksum includes a value particular to each
    // message and cannot be checked without it. Nor does the parser wait for the 200 bytes that
    // the false start claims; it gives that start up on its header and finds the frames behind it.
    // A cut frame of a known id is different: its bytes stay buffered until the rest can arrive.
    const std::vector<StreamCase> cases = {
        {"noise around two frames",
         noise(7) + heartbeat.bytes + noise(33) + attitude.bytes + noise(3),
         {&heartbeat, &attitude},
         0,
         0},
        {"flipped checksum", bad_checksum + attitude.bytes, {&attitude}, 1, 0},
        // The cut STATUSTEXT claims bytes up to the end of the attitude frame: its checksum fails
        // there, and the frames inside those bytes are still found.
        {"frames inside a broken frame",
         first(text.bytes, 15) + heartbeat.bytes + attitude.bytes + gps.bytes,
         {&heartbeat, &attitude, &gps},
         1,
         0},
        {"unknown id skipped", unknown_id + heartbeat.bytes, {&heartbeat}, 0, 0},
        {"false start byte before good frames",
         false_start + heartbeat.bytes + attitude.bytes,
         {&heartbeat, &attitude},
         0,
         0},
        {"signed frame and its signature",
         signed_heartbeat.bytes + attitude.bytes,
         {&signed_heartbeat, &attitude},
         0,
         0},
        {"MAVLink 1 frames are noise", v1 + heartbeat.bytes + v1, {&heartbeat}, 0, 0},
        {"cut frame waits",
         heartbeat.bytes + first(attitude.bytes, attitude.bytes.size() - 1),
         {&heartbeat},
         0,
         attitude.bytes.size() - 1},
        {"cut header waits", heartbeat.bytes + first(attitude.bytes, 9), {&heartbeat}, 0, 9},
        {"start byte alone at the end", heartbeat.bytes + Bytes{0xFD}, {&heartbeat}, 0, 1},
        {"noise only", noise(500), {}, 0, 0},
    };
    for (const auto& c : cases) {
        // Splitting must not change anything, so the same frames, failures and leftover bytes are
        // expected however the stream is cut.
        for (const auto& chunks : every_split(c.stream)) {
            const auto parsed = parse(chunks);
            ASSERT_EQ(parsed.frames.size(), c.frames.size()) << c.name << ", " << chunks.size() << " chunks";
            for (std::size_t i = 0; i < c.frames.size(); ++i) expect_frame(parsed.frames[i], *c.frames[i]);
            EXPECT_EQ(parsed.crc_failures, c.crc_failures) << c.name;
            EXPECT_EQ(parsed.buffered, c.left_over) << c.name;
        }
    }
}

TEST(FrameParser, FrameSplitAcrossThreeChunksComesOnceAfterTheLast) {
    const auto& bytes = received("HEARTBEAT").bytes;
    FrameParser parser;
    parser.push(first(bytes, 4));
    EXPECT_FALSE(parser.next_frame());
    // The first cut, after 4 bytes, falls inside the ten-byte header and this one, after 15,
    // inside the payload, so the parser has to wait in both places.
    parser.push(Bytes(bytes.begin() + 4, bytes.begin() + 15));
    EXPECT_FALSE(parser.next_frame());
    parser.push(Bytes(bytes.begin() + 15, bytes.end()));
    const auto frame = parser.next_frame();
    ASSERT_TRUE(frame);
    expect_frame(*frame, received("HEARTBEAT"));
    EXPECT_FALSE(parser.next_frame());
}

TEST(FrameParser, FailuresAreTakenOnce) {
    const auto& heartbeat = received("HEARTBEAT");
    // Byte 12 lies in the payload, which starts at offset 10. The header stays intact, so the
    // frame is read to its end and fails on its checksum alone.
    const auto bad = with_byte(heartbeat.bytes, 12, heartbeat.bytes[12] ^ 0x40);
    FrameParser parser;
    parser.push(bad + bad);
    // One call works through both broken frames before it finds nothing to return, which is why
    // two failures are counted below.
    EXPECT_FALSE(parser.next_frame());
    EXPECT_EQ(parser.take_crc_failures(), 2u);
    EXPECT_EQ(parser.take_crc_failures(), 0u);
}

TEST(FrameParser, OverfullBufferKeepsFromItsLastStartByte) {
    const auto& heartbeat = received("HEARTBEAT");
    struct Case {
        std::string name;
        Bytes pushed;
        std::size_t buffered;
    };
    const std::vector<Case> cases = {
        {"no start byte", noise(20000), 0},
        {"exactly at the limit", noise(FrameParser::kBufferLimit), FrameParser::kBufferLimit},
        {"frame begun after the noise", noise(17000) + first(heartbeat.bytes, 12), 12},
        // Neither a frame nor a failure can end the wait: the first start byte claims 212 bytes.
        {"start bytes everywhere", Bytes(20000, 0xFD), 1},
    };
    for (const auto& c : cases) {
        FrameParser parser;
        parser.push(c.pushed);
        // next_frame() is not called before this, so the trim has to happen inside push(). At the
        // limit exactly, even bytes without a start byte stay; above it, what lies before the last
        // start byte goes.
        EXPECT_EQ(parser.buffered(), c.buffered) << c.name;
    }

    // The trim must not cost a frame under way: the 12 bytes kept behind the noise are completed
    // by the next push and give a whole heartbeat.
    FrameParser parser;
    parser.push(noise(17000) + first(heartbeat.bytes, 12));
    parser.push(Bytes(heartbeat.bytes.begin() + 12, heartbeat.bytes.end()));
    const auto frame = parser.next_frame();
    ASSERT_TRUE(frame);
    expect_frame(*frame, heartbeat);

    // Bytes past the longest frame the last start byte can begin are noise and go with the trim.
    parser.push(heartbeat.bytes + noise(17000));
    // The last start byte is the heartbeat's own, so the buffer is cut to the longest frame that
    // could begin there, which is enough to hold the heartbeat and some noise after it.
    EXPECT_EQ(parser.buffered(), kMaxFrameV2);
    const auto kept = parser.next_frame();
    ASSERT_TRUE(kept);
    expect_frame(*kept, heartbeat);
    EXPECT_FALSE(parser.next_frame());
    // The search for another frame threw the remaining noise away, as it contains no start byte.
    EXPECT_EQ(parser.buffered(), 0u);
}

TEST(FrameParser, BufferStaysBoundedWhenNobodyTakesFrames) {
    const auto& attitude = received("ATTITUDE").bytes;
    FrameParser parser;
    // A MAVLink 2 frame with a payload is longer than 12 bytes, so 2000 pushes bring over 24000,
    // well past the limit that 17000 bytes of noise and 12 more exceed in the test above. The
    // bound is checked after each push because the trim may be needed at any of them.
    for (int i = 0; i < 2000; ++i) {
        parser.push(attitude);
        ASSERT_LE(parser.buffered(), FrameParser::kBufferLimit);
    }
    // The trim keeps the frame that the last push began with.
    const auto frame = parser.next_frame();
    ASSERT_TRUE(frame);
    expect_frame(*frame, received("ATTITUDE"));
}

}  // namespace
}  // namespace brix::telemetry::mavlink
