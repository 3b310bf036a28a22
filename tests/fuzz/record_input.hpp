// How the JSON record fuzzer reads its input, shared with the replay of its corpus: the first
// byte picks the record a route reads and whether unknown members are refused, the rest is the
// body. A text the reader takes must be one the entry point parses, and the record written back
// as JSON must read back as itself; a refusal carries its line and column.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/serialize.hpp>

#include "json/record_reader.hpp"
#include "services/camera/camera_config.hpp"
#include "services/network/network_config.hpp"
#include "services/ota/manifest.hpp"
#include "services/vpn/vpn_config.hpp"

namespace brix::fuzz {

// The record as JSON, members in declaration order.
template <class T>
boost::json::value record_json(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
        return boost::json::value(value);
    } else if constexpr (json::detail::is_optional<T>::value) {
        return value ? record_json(*value) : boost::json::value(nullptr);
    } else if constexpr (json::detail::is_vector<T>::value) {
        boost::json::array out;
        for (const auto& item : value) out.push_back(record_json(item));
        return out;
    } else {
        boost::json::object out;
        boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
            [&](auto d) { out[d.name] = record_json(value.*d.pointer); });
        return out;
    }
}

template <class T>
bool read_holds(std::string_view text, json::UnknownMembers unknown) {
    const auto record = json::read_record<T>(text, unknown);
    const auto document = json::parse_unique(text);
    if (!record) {
        // A text that is no document is refused with the entry point's own words.
        if (!document && record.error() != document.error()) return false;
        return record.error().find(" at line ") != std::string::npos;
    }
    if (!document) return false;
    const auto written = boost::json::serialize(record_json(*record));
    const auto again = json::read_record<T>(written, json::UnknownMembers::kRefuse);
    return again && boost::json::serialize(record_json(*again)) == written;
}

// False when the reader broke its contract.
inline bool read_records(std::span<const std::uint8_t> input) {
    if (input.empty()) return true;
    const std::string_view text(reinterpret_cast<const char*>(input.data() + 1), input.size() - 1);
    const auto unknown = input[0] & 4 ? json::UnknownMembers::kIgnore : json::UnknownMembers::kRefuse;
    switch (input[0] % 4) {
        case 0:
            return read_holds<ota::ManifestEnvelope>(text, unknown);
        case 1:
            return read_holds<camera::CameraConfig>(text, unknown);
        case 2:
            return read_holds<network::NetworkConfig>(text, unknown);
        default:
            return read_holds<vpn::VpnConfig>(text, unknown);
    }
}

}  // namespace brix::fuzz
