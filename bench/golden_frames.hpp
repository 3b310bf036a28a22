// The benchmarks' flight-controller traffic: the frames node-mavlink built for the codec's tests
// (tests/peers/mavlink/golden_frames.json), the first received frame of each message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

namespace brix::bench {

using Bytes = std::vector<std::uint8_t>;

// Reads the file anew at each call. A file that cannot be opened leaves the text empty, which the
// JSON parser rejects by throwing, as a missing key does.
inline std::map<std::string, Bytes> golden_frames_by_name() {
    std::ifstream in(std::filesystem::path(BRIX_PEERS_DIR) / "mavlink" / "golden_frames.json");
    std::stringstream text;
    text << in.rdbuf();
    const auto document = boost::json::parse(text.str());
    std::map<std::string, Bytes> frames;
    for (const auto& item : document.at("received").as_array()) {
        const auto& entry = item.as_object();
        const std::string name(entry.at("message").as_string());
        // Later frames of the same message are skipped before their hex is decoded.
        if (frames.contains(name)) continue;
        const std::string hex(entry.at("frame").as_string());
        Bytes bytes;
        // Two hex digits make one byte: "fd09" becomes 0xfd, 0x09. A pair that does not start with
        // a hex digit makes stoi throw.
        for (std::size_t i = 0; i < hex.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        frames[name] = bytes;
    }
    return frames;
}

}  // namespace brix::bench
