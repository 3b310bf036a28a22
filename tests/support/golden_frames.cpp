/*
 * Reads the reference frames from a JSON file and decodes their hex into bytes. The first call of
 * golden_frames loads all three lists, and later calls share that one constant copy. Missing keys
 * and values of the wrong kind throw, so a damaged file fails the test that first asks for it.
 */
#include "support/golden_frames.hpp"

#include <filesystem>
#include <stdexcept>

#include <boost/json/parse.hpp>

#include "support/temp_dir.hpp"

namespace brix::test {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
    // Digits are taken in pairs, "fd09" giving 0xFD and 0x09, so an odd count would leave half a
    // byte.
    if (hex.size() % 2 != 0) throw std::runtime_error("odd hex length");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::vector<GoldenFrame> read_list(const boost::json::array& list) {
    std::vector<GoldenFrame> frames;
    for (const auto& item : list) {
        const auto& entry = item.as_object();
        frames.push_back({.message = std::string(entry.at("message").as_string()),
                          .id = static_cast<std::uint32_t>(entry.at("id").to_number<std::int64_t>()),
                          .sys = static_cast<std::uint8_t>(entry.at("sys").to_number<std::int64_t>()),
                          .comp = static_cast<std::uint8_t>(entry.at("comp").to_number<std::int64_t>()),
                          .seq = static_cast<std::uint8_t>(entry.at("seq").to_number<std::int64_t>()),
                          .fields = entry.at("fields").as_object(),
                          .bytes = from_hex(entry.at("frame").as_string())});
    }
    return frames;
}

GoldenFrames load() {
    const auto text = read_file(std::filesystem::path(BRIX_PEERS_DIR) / "mavlink" / "golden_frames.json");
    const auto document = boost::json::parse(text).as_object();
    return {.received = read_list(document.at("received").as_array()),
            .sent = read_list(document.at("sent").as_array()),
            .v1 = read_list(document.at("v1").as_array())};
}

}  // namespace

// Byte 1 is the payload length and the payload starts after a ten-byte header. That is the MAVLink
// 2 layout, so this suits the received and sent lists; a MAVLink 1 header has six bytes.
std::vector<std::uint8_t> GoldenFrame::payload() const {
    const std::size_t length = bytes.at(1);
    return {bytes.begin() + 10, bytes.begin() + 10 + static_cast<std::ptrdiff_t>(length)};
}

const GoldenFrames& golden_frames() {
    // Initialised once even when threads race here. If load throws, the next call tries again.
    static const GoldenFrames frames = load();
    return frames;
}

std::vector<std::uint8_t> concatenate(const std::vector<GoldenFrame>& frames) {
    std::vector<std::uint8_t> bytes;
    for (const auto& frame : frames) bytes.insert(bytes.end(), frame.bytes.begin(), frame.bytes.end());
    return bytes;
}

}  // namespace brix::test
