// The MAVLink codec on the link thread's road: the parser and the splitter fed a flight
// controller's stream in 2048-byte chunks, and the encoder building a COMMAND_LONG. The stream
// is node-mavlink's frames (tests/peers/mavlink) in a typical telemetry mix: per 22 frames, 10
// ATTITUDE, 5 GLOBAL_POSITION_INT, 5 GPS_RAW_INT, one HEARTBEAT and one STATUSTEXT, with 5 % of
// the bytes random noise between frames.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "golden_frames.hpp"
#include "services/telemetry/mavlink/encode_frame.hpp"
#include "services/telemetry/mavlink/frame_parser.hpp"
#include "services/telemetry/mavlink/messages.hpp"
#include "services/telemetry/mavlink/split_frames.hpp"

namespace {

namespace mav = brix::telemetry::mavlink;
using brix::bench::Bytes;
using brix::bench::golden_frames_by_name;

// Chunk edges fall wherever 2048 bytes end, so a frame is often cut in two and its rest arrives
// with the next chunk.
constexpr std::size_t kChunk = 2048;

struct Stream {
    Bytes bytes;
    std::size_t frames = 0;
};

// The stream is built once, on the first call, and kept for the life of the process. Both stream
// benchmarks call this before their timed loop, so they read identical bytes and the building is
// never timed.
const Stream& telemetry_stream() {
    static const Stream stream = [] {
        const auto golden = golden_frames_by_name();
        const std::vector<std::string> mix = {
            "HEARTBEAT",           "ATTITUDE", "GLOBAL_POSITION_INT", "ATTITUDE",   "GPS_RAW_INT",         "ATTITUDE",
            "STATUSTEXT",          "ATTITUDE", "GLOBAL_POSITION_INT", "ATTITUDE",   "GPS_RAW_INT",         "ATTITUDE",
            "GLOBAL_POSITION_INT", "ATTITUDE", "GPS_RAW_INT",         "ATTITUDE",   "GLOBAL_POSITION_INT", "ATTITUDE",
            "GPS_RAW_INT",         "ATTITUDE", "GLOBAL_POSITION_INT", "GPS_RAW_INT"};
        // A fixed seed gives the same noise on every run, which keeps results comparable.
        std::mt19937 random(7);
        Stream s;
        std::size_t frame_bytes = 0;
        std::size_t noise_bytes = 0;
        // The size is tested only between whole passes of the mix, so the stream ends somewhat
        // past 1 MiB but keeps the exact proportions of the messages.
        while (s.bytes.size() < (1u << 20)) {
            for (const auto& name : mix) {
                const auto& frame = golden.at(name);
                s.bytes.insert(s.bytes.end(), frame.begin(), frame.end());
                frame_bytes += frame.size();
                ++s.frames;
                // Noise until it makes up 5 % of the stream.
                while (noise_bytes * 19 < frame_bytes) {
                    // One noise byte per 19 frame bytes is 1 in 20: after 190 frame bytes the loop
                    // stops at 10 noise bytes, 5 % of 200. The cast keeps the low 8 bits, so noise
                    // can also hold a byte that looks like a frame start.
                    s.bytes.push_back(static_cast<std::uint8_t>(random()));
                    ++noise_bytes;
                }
            }
        }
        return s;
    }();
    return stream;
}

// `frames` is the total over all iterations, as is the byte count computed here; the library
// divides both by the measured time.
void report(benchmark::State& state, const Stream& stream, std::size_t frames) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.bytes.size()));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_ParseTelemetryStream(benchmark::State& state) {
    const auto& stream = telemetry_stream();
    // One parser serves all iterations, so whatever it still holds at the stream's end meets the
    // stream's start again.
    mav::FrameParser parser;
    std::size_t frames = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.bytes.size(); at += kChunk) {
            parser.push(std::span(stream.bytes).subspan(at, std::min(kChunk, stream.bytes.size() - at)));
            // Drains the parser after each chunk, since one push can complete several frames or
            // none.
            while (auto frame = parser.next_frame()) {
                benchmark::DoNotOptimize(frame);
                ++frames;
            }
        }
    }
    report(state, stream, frames);
    state.counters["crc_failures"] = static_cast<double>(parser.take_crc_failures());
}
BENCHMARK(BM_ParseTelemetryStream)->Unit(benchmark::kMillisecond);

void BM_SplitTelemetryStream(benchmark::State& state) {
    const auto& stream = telemetry_stream();
    // Handed to every split_frames call and kept across chunks and iterations; reserved before
    // timing starts.
    Bytes buffer;
    buffer.reserve(1024);
    std::size_t frames = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.bytes.size(); at += kChunk) {
            auto split = mav::split_frames(
                buffer, std::span(stream.bytes).subspan(at, std::min(kChunk, stream.bytes.size() - at)));
            frames += split.size();
            benchmark::DoNotOptimize(split);
        }
    }
    report(state, stream, frames);
}
BENCHMARK(BM_SplitTelemetryStream)->Unit(benchmark::kMillisecond);

void BM_EncodeCommandLong(benchmark::State& state) {
    const mav::CommandLong request{.params = {1, 0, 0, 0, 0, 0, 0}, .command = 520, .target_system = 1};
    for (auto _ : state) {
        // payload() is called inside the loop, so building the payload is timed along with the
        // framing.
        auto frame = mav::encode_frame(mav::CommandLong::kId, request.payload());
        benchmark::DoNotOptimize(frame);
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeCommandLong);

}  // namespace
