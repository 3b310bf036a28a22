// Byte streams for the tests of stream readers: joining and cutting byte vectors, noise that
// holds no MAVLink start byte, and every way a test cuts a stream into chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brix::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Bytes below 0xF0: never a MAVLink start byte.
inline Bytes noise(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 37 + 11) % 0xF0);
    return bytes;
}

// The stream whole, in two at each byte position, and byte by byte.
inline std::vector<std::vector<Bytes>> every_split(const Bytes& stream) {
    std::vector<std::vector<Bytes>> splits{{stream}};
    for (std::size_t at = 1; at < stream.size(); ++at)
        splits.push_back({slice(stream, 0, at), slice(stream, at, stream.size())});
    std::vector<Bytes> bytes;
    for (const auto byte : stream) bytes.push_back({byte});
    splits.push_back(bytes);
    return splits;
}

}  // namespace brix::test
