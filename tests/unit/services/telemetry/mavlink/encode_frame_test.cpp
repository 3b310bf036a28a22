// The encoder against node-mavlink's frames of the six sent ids, byte for byte, and the rules
// of its own: the cut of trailing zeros, the refusals and the process's sequence numbers.
#include "services/telemetry/mavlink/encode_frame.hpp"

#include <gtest/gtest.h>

#include <string>

#include "services/telemetry/mavlink/frame_parser.hpp"
#include "services/telemetry/mavlink/messages.hpp"
#include "support/golden_frames.hpp"

namespace brix::telemetry::mavlink {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::GoldenFrame;

// A field that the golden record does not list reads as 0. A wrong name is not reported here but
// shows as a difference in the compared bytes.
double value(const GoldenFrame& golden, const std::string& name) {
    const auto* field = golden.fields.if_contains(name);
    return field == nullptr ? 0 : field->to_number<double>();
}

// The golden frame's payload as the server's own layout builds it from the same fields; none
// for the ids the server relays but never builds itself.
std::optional<Bytes> built_payload(const GoldenFrame& g) {
    const auto u8 = [&](const char* name) { return static_cast<std::uint8_t>(value(g, name)); };
    const auto u16 = [&](const char* name) { return static_cast<std::uint16_t>(value(g, name)); };
    const auto bytes = [](const auto& array) { return Bytes(array.begin(), array.end()); };
    if (g.id == CommandLong::kId) {
        CommandLong m{.command = u16("command"),
                      .target_system = u8("target_system"),
                      .target_component = u8("target_component"),
                      .confirmation = u8("confirmation")};
        // The golden records number the parameters from 1, so index 0 reads "_param1" and index 6
        // "_param7".
        for (std::size_t i = 0; i < m.params.size(); ++i)
            m.params[i] = static_cast<float>(value(g, "_param" + std::to_string(i + 1)));
        return bytes(m.payload());
    }
    if (g.id == LogRequestList::kId)
        return bytes(LogRequestList{.start = u16("start"),
                                    .end = u16("end"),
                                    .target_system = u8("target_system"),
                                    .target_component = u8("target_component")}
                         .payload());
    if (g.id == LogRequestEnd::kId)
        return bytes(
            LogRequestEnd{.target_system = u8("target_system"), .target_component = u8("target_component")}.payload());
    return std::nullopt;
}

// Each frame is encoded from the recorded payload and, where the server has a layout for the id,
// again from the single fields. If only the second comparison fails, the fault is in the layout
// and not in the header or checksum. The recorded sequence number is passed in because the
// checksum covers it.
TEST(EncodeFrame, GoldenFramesByteForByte) {
    for (const auto& g : test::golden_frames().sent) {
        const auto name = g.message + " seq " + std::to_string(g.seq);
        EXPECT_EQ(encode_frame(g.id, g.payload(), g.seq), g.bytes) << name;
        if (const auto payload = built_payload(g)) {
            EXPECT_EQ(encode_frame(g.id, *payload, g.seq), g.bytes) << name;
        }
    }
}

TEST(EncodeFrame, CommandLongWithZeroTargetsIsCut) {
    // The full payload is 33 bytes. The target system at offset 30 is the last one that is not
    // zero, so the component and confirmation are cut and 31 remain; with 10 header and 2 checksum
    // bytes that makes 43.
    const CommandLong request{.params = {1, 0, 0, 0, 0, 0, 0}, .command = 520, .target_system = 1};
    const auto frame = encode_frame(CommandLong::kId, request.payload(), 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)[1], 31);
    EXPECT_EQ(frame->size(), 43u);
}

TEST(EncodeFrame, PayloadLengthsOnTheWire) {
    struct Case {
        std::string name;
        Bytes payload;
        std::size_t wire_length;
    };
    const std::vector<Case> cases = {
        {"zeros keep one byte", Bytes(9, 0), 1},
        {"empty goes out as one zero byte", {}, 1},
        {"only trailing zeros go", {0, 0, 7, 0, 3, 0, 0}, 5},
        {"nothing to cut", {1, 2, 3}, 3},
        {"longest payload", Bytes(255, 0x11), 255},
    };
    for (const auto& c : cases) {
        const auto frame = encode_frame(RadioStatus::kId, c.payload, 9);
        ASSERT_TRUE(frame) << c.name;
        // The 12 are ten header bytes and two of checksum. For {0, 0, 7, 0, 3, 0, 0} the last
        // non-zero byte is at index 4, so five stay, inner zeros included, and the frame has 17.
        ASSERT_EQ(frame->size(), 12 + c.wire_length) << c.name;
        EXPECT_EQ(std::size_t{(*frame)[1]}, c.wire_length) << c.name;
        auto expected = c.payload;
        // resize works both ways here: it cuts nine zeros down to one and grows the empty payload
        // to a single zero byte.
        expected.resize(c.wire_length);
        EXPECT_EQ(Bytes(frame->begin() + 10, frame->end() - 2), expected) << c.name;

        // The parser takes back what the encoder builds.
        FrameParser parser;
        parser.push(*frame);
        const auto parsed = parser.next_frame();
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->sys_id, kServerSystemId);
        EXPECT_EQ(parsed->comp_id, kServerComponentId);
        EXPECT_EQ(parsed->msg_id, RadioStatus::kId);
    }
}

TEST(EncodeFrame, RefusesWhatItDoesNotSend) {
    const Bytes payload{1, 2, 3};
    // The last id does not fit the three id bytes of the header. Cut to 24 bits it would become
    // 76, COMMAND_LONG, so it has to be refused before any narrowing.
    for (const std::uint32_t id : {0u, 1u, 30u, 253u, 282u, 300u, 0x1000000u + 76u})
        EXPECT_FALSE(encode_frame(id, payload)) << id;
    // The length field is one byte, so 255 is the most it can state; 256 would wrap to 0.
    EXPECT_FALSE(encode_frame(RadioStatus::kId, Bytes(256, 1)));
}

TEST(EncodeFrame, ProcessSequenceCountsAndWraps) {
    const LogRequestEnd end{.target_system = 1, .target_component = 1};
    const auto first = encode_frame(LogRequestEnd::kId, end.payload());
    ASSERT_TRUE(first);
    // The counter belongs to the process and other tests may have moved it, so the test counts on
    // from the number it finds in byte 4.
    auto expected = static_cast<std::uint8_t>((*first)[4] + 1);
    // A refusal takes no number.
    EXPECT_FALSE(encode_frame(0, end.payload()));
    // 300 frames are more than the 256 values of a byte, so the wrap is crossed at least once;
    // expected is a uint8_t and goes from 255 to 0 in the same way.
    for (int i = 0; i < 300; ++i, ++expected) {
        const auto frame = encode_frame(LogRequestEnd::kId, end.payload());
        ASSERT_TRUE(frame);
        ASSERT_EQ((*frame)[4], expected) << i;
    }
}

}  // namespace
}  // namespace brix::telemetry::mavlink
