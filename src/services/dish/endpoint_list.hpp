// Which dish endpoints a status request tries, in order, and the request's refresh flag. Built
// afresh on every request; pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brix::starlink {

// The dish's host name on its own local network, tried after its fixed address.
inline constexpr std::string_view kDishHostName = "dishy.starlink.com";

// From ZUB_STARLINK_ENDPOINT's raw value (nothing when unset or not UTF-8): the comma-separated
// pieces, trimmed of Unicode white space, empty ones dropped, order and repeats kept. With no
// piece: "http://192.168.100.1:9200" and then the dish's host name on port 9200.
std::vector<std::string> endpoint_list(const std::optional<std::string>& setting);

// The list joined with "," (no blanks): the cache's key for it.
std::string endpoints_key(const std::vector<std::string>& endpoints);

// Whether any "&"-separated part of the raw query is exactly "refresh=1" or "refresh=true".
bool refresh_requested(std::string_view query);

}  // namespace brix::starlink
