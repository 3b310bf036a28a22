// The stream splitter on MAVLink 1 and 2 traffic from node-mavlink, fed split at every byte
// position: frames come out byte for byte, unchecked; the buffer keeps only a partial frame
// and never holds more than its limit.
#include "services/telemetry/mavlink/split_frames.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/byte_streams.hpp"
#include "support/golden_frames.hpp"

namespace brix::telemetry::mavlink {
namespace {

using namespace test;

// What came out over a whole run of chunks, and the bytes still waiting after the last one.
struct Split {
    std::vector<Bytes> frames;
    Bytes buffer;
};

// Carries one buffer through all the chunks, as a receiving link would, so a frame begun in one
// chunk can be finished by a later one.
Split split(const std::vector<Bytes>& chunks) {
    Split result;
    for (const auto& chunk : chunks) {
        for (auto& frame : split_frames(result.buffer, chunk)) result.frames.push_back(std::move(frame));
        // Checked after each chunk, since a later call could trim an overgrown buffer and hide it.
        EXPECT_LE(result.buffer.size(), kSplitBufferLimit);
    }
    return result;
}

TEST(SplitFrames, VersionOneAndTwoFramesAtEverySplit) {
    const auto& golden = golden_frames();
    std::vector<Bytes> frames;
    Bytes stream;
    // Interleaved, signed frame included, noise between some of them.
    for (std::size_t i = 0; i < golden.received.size(); ++i) {
        frames.push_back(golden.received[i].bytes);
        // Version 1 frames are woven in while they last. A v1 list longer than the received one
        // would have its tail left out of the stream.
        if (i < golden.v1.size()) frames.push_back(golden.v1[i].bytes);
    }
    // Five noise bytes go before frames 0, 4, 8 and so on. They are not added to `frames`, so the
    // comparison below fails if the splitter lets any through.
    for (std::size_t i = 0; i < frames.size(); ++i) stream = stream + (i % 4 == 0 ? noise(5) : Bytes{}) + frames[i];

    for (const auto& chunks : every_split(stream)) {
        const auto result = split(chunks);
        // Stops at the first bad split, so one fault is not reported again for each later
        // position.
        ASSERT_EQ(result.frames, frames) << chunks.size() << " chunks";
        EXPECT_TRUE(result.buffer.empty());
    }
}

TEST(SplitFrames, StreamCases) {
    const auto& heartbeat = golden_frames().received.front().bytes;
    const auto& v1 = golden_frames().v1.front().bytes;
    auto corrupt = heartbeat;
    corrupt[12] ^= 0xFF;  // checksum no longer matches: relayed all the same
    auto unknown = heartbeat;
    // A version 2 header holds the message id from byte 7, low byte first: 0x2C, 0x01 sets its low
    // 16 bits to 0x012C, or 300.
    unknown[7] = 0x2C;
    unknown[8] = 0x01;
    struct Case {
        std::string name;
        Bytes stream;
        std::vector<Bytes> frames;
        Bytes left;
    };
    // A version 2 header takes 10 bytes and a version 1 header 6. The cuts at 9 and 5 bytes stop
    // one short of the header's end, while those at 15 and 7 stop after it with the frame still
    // incomplete.
    const std::vector<Case> cases = {
        {"noise only", noise(300), {}, {}},
        {"unchecked frames", corrupt + unknown, {corrupt, unknown}, {}},
        {"cut version 2 frame waits", heartbeat + slice(heartbeat, 0, 15), {heartbeat}, slice(heartbeat, 0, 15)},
        {"cut version 2 header waits", v1 + slice(heartbeat, 0, 9), {v1}, slice(heartbeat, 0, 9)},
        {"cut version 1 frame waits", heartbeat + slice(v1, 0, 7), {heartbeat}, slice(v1, 0, 7)},
        {"cut version 1 header waits", heartbeat + slice(v1, 0, 5), {heartbeat}, slice(v1, 0, 5)},
        {"start byte alone", noise(3) + Bytes{0xFE}, {}, {0xFE}},
    };
    for (const auto& c : cases) {
        for (const auto& chunks : every_split(c.stream)) {
            const auto result = split(chunks);
            EXPECT_EQ(result.frames, c.frames) << c.name;
            EXPECT_EQ(result.buffer, c.left) << c.name;
        }
    }
}

TEST(SplitFrames, OverfullBufferIsTrimmed) {
    const auto& heartbeat = golden_frames().received.front().bytes;
    struct Case {
        std::string name;
        Bytes before;  // already in the buffer
        Bytes bytes;
        std::vector<Bytes> frames;
        Bytes left;
    };
    // Announces a 200-byte payload, so the whole version 1 frame is 6 + 200 + 2 = 208 bytes, the
    // length cut from `near` below.
    const Bytes long_v1_header{0xFE, 200};
    // Holds a complete 208-byte frame too, yet must yield none: the buffer is trimmed to its last
    // 4096 bytes before frames are looked for, and that drops the start byte.
    const auto far = long_v1_header + noise(kSplitBufferLimit - 1);  // the start byte 4097 bytes from the end
    const auto near = noise(10) + long_v1_header + noise(kSplitBufferLimit - 2);  // 4096 from the end
    // In the first case neither part is over the limit, but together they make 3000 + 2000 + 4 =
    // 5004 bytes. The four at the end begin a frame and must survive the trimming.
    const std::vector<Case> cases = {
        {"frame begun after the noise kept",
         noise(3000),
         noise(2000) + slice(heartbeat, 0, 4),
         {},
         slice(heartbeat, 0, 4)},
        {"start byte at the limit kept", {}, near, {slice(near, 10, 10 + 208)}, {}},
        {"start byte past the limit dropped", {}, far, {}, {}},
    };
    for (const auto& c : cases) {
        auto buffer = c.before;
        // Passed in a single call on purpose. In small chunks the frame in `far` would be
        // complete, and handed out, long before its start byte could be pushed past the limit.
        EXPECT_EQ(split_frames(buffer, c.bytes), c.frames) << c.name;
        EXPECT_EQ(buffer, c.left) << c.name;
    }
}

}  // namespace
}  // namespace brix::telemetry::mavlink
