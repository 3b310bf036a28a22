/*
 * Supplies the factory values, the JSON form and the client copy of the camera configuration.
 * Writing is driven by the BOOST_DESCRIBE_STRUCT list: to_json visits each described member and
 * value_text picks the form by type, so a member absent from that list is not written. Reading is
 * left to json::read_record.
 */
#include "services/camera/camera_config.hpp"

#include <cmath>
#include <type_traits>

#include <fmt/format.h>
#include <boost/describe/members.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/mp11/algorithm.hpp>

#include "json/record_reader.hpp"

namespace brix::camera {
namespace {

// The shortest text that reads back as the same float, with a fraction on whole numbers so the
// value stays recognisably a real number ("1.0", "1.1", "2.5e+20"). JSON has no form for the
// infinities or NaN: they are written as null.
std::string float_text(float value) {
    if (!std::isfinite(value)) return "null";
    auto text = fmt::format("{}", value);
    // 1.0 formats as "1" and becomes "1.0". Text with an exponent is left alone, because "1e+20.0"
    // would not be valid JSON.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// bool is tested before the integers because it is an integral type too and would come out as 1 or
// 0. The last branch takes the optionals: the contained value is written by its own type, an
// absent one as null.
template <class T>
std::string value_text(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, float>) {
        return float_text(value);
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return boost::json::serialize(boost::json::string(value));
    } else {
        return value ? value_text(*value) : "null";
    }
}

}  // namespace

CameraConfig CameraConfig::factory() {
    // custom_pipeline and srt_passphrase are not set below, so they stay absent and to_json writes
    // them as null.
    CameraConfig c;
    c.enabled = false;
    c.camera_type = "rpicam";
    c.resolution_width = 1280;
    c.resolution_height = 720;
    c.framerate = 30;
    c.bitrate = 2000000;
    c.protocol = "udp";
    c.destination_host = "127.0.0.1";
    c.destination_port = 5600;
    c.hls_enabled = true;
    c.thermal_palette = "ironbow";
    c.thermal_device = "/dev/video0";
    c.keyframe_interval = 2;
    c.fec_enabled = false;
    c.fec_percentage = 25;
    c.adaptive_bitrate = true;
    c.min_bitrate = 500000;
    c.max_bitrate = 5000000;
    c.intra_refresh = false;
    c.srt_latency = 150;
    return c;  // every later member keeps its default
}

std::expected<CameraConfig, std::string> CameraConfig::deserialize(std::string_view body) {
    return json::read_record<CameraConfig>(body);
}

// Writes srt_passphrase as stored; for a client, call it on the result of masked_for_client.
std::string CameraConfig::to_json() const {
    std::string out = "{";
    boost::mp11::mp_for_each<boost::describe::describe_members<CameraConfig, boost::describe::mod_public>>([&](auto d) {
        // The text starts as a single brace, so a length above 1 means a member has already been
        // written.
        if (out.size() > 1) out += ',';
        out += boost::json::serialize(boost::json::string(d.name));
        out += ':';
        out += value_text(this->*d.pointer);
    });
    out += '}';
    return out;
}

CameraConfig CameraConfig::masked_for_client() const {
    CameraConfig copy = clone();
    // An absent or empty passphrase is left as it is, so a client can tell that none is set.
    if (copy.srt_passphrase && !copy.srt_passphrase->empty()) copy.srt_passphrase = std::string(kPassphraseMask);
    return copy;
}

}  // namespace brix::camera
