// The rules a ground-station endpoint must meet before it is stored, by the API or a restore. Texts are valid UTF-8
// (decoded request bodies); lengths count characters. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/telemetry/telemetry_config.hpp"

namespace brix::telemetry {

// Nothing, or the first rule's message that the text fails.
std::optional<std::string> validate_endpoint_name(std::string_view name);
std::optional<std::string> validate_endpoint_host(std::string_view host);

// Nothing, or the first rule's message that the endpoint fails: its name, its host, a port from
// 1 to 65535 and the protocol "udp" or "tcp".
std::optional<std::string> endpoint_rule_failure(const TelemetryEndpoint& endpoint);

}  // namespace brix::telemetry
