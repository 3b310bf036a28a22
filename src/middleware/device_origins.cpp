/*
 * Keeps the configured extra origins and tests whether a page's origin is among them. Parsing
 * stores an entry only if it splits as an origin, and the lookup relies on that when it splits the
 * stored text again.
 */
#include "middleware/device_origins.hpp"

#include "config/env.hpp"
#include "http/headers.hpp"
#include "http/origin.hpp"
#include "logger/process_log.hpp"
#include "text/strings.hpp"

namespace brix::middleware {
namespace {

std::uint16_t default_port(std::string_view scheme) {
    // Every scheme but https gets 80, not just http.
    return http::equal_ignoring_case(scheme, "https") ? 443 : 80;
}

}  // namespace

DeviceOrigins DeviceOrigins::parse(std::string_view text) {
    DeviceOrigins origins;
    for (const auto entry : text::comma_list(text)) {
        if (http::split_origin(entry)) {
            origins.origins_.emplace_back(entry);
        } else {
            log::target("brix_server::middleware")
                ->warn("ZUB_DEVICE_ORIGINS: ignoring malformed entry {}", text::quoted(entry));
        }
    }
    return origins;
}

const DeviceOrigins& DeviceOrigins::from_env() {
    return config::parsed_env_once<DeviceOrigins>("ZUB_DEVICE_ORIGINS");
}

bool DeviceOrigins::contains(std::string_view origin) const {
    if (origins_.empty()) return false;
    const auto parts = http::split_origin(origin);
    if (!parts) return false;
    for (const auto& own : origins_) {
        // Dereferenced below without a check, so anything added to the list must have passed
        // split_origin first.
        const auto own_parts = http::split_origin(own);
        if (http::equal_ignoring_case(parts->scheme, own_parts->scheme) &&
            http::same_authority(parts->authority, own_parts->authority, default_port(own_parts->scheme)))
            return true;
    }
    return false;
}

}  // namespace brix::middleware
