// The checks a telemetry link configuration passes before it is stored: the first rule that
// fails gives the operator's message.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "services/telemetry/telemetry_config.hpp"

namespace brix::telemetry {

// ASCII letters and digits, '-', '.' and ':' (host names and IPv6 addresses without brackets).
bool is_host_text(std::string_view host);

// prefix followed by a non-empty name without '/'.
bool is_direct_child(std::string_view path, std::string_view prefix);

std::expected<void, std::string> validate_config(const TelemetryConfig& config);

}  // namespace brix::telemetry
