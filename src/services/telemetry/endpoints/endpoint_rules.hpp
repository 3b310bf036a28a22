// The rules a new ground-station endpoint must meet before it is stored. Texts are valid UTF-8
// (decoded request bodies); lengths count characters. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brix::telemetry {

// Nothing, or the first rule's message that the text fails.
std::optional<std::string> validate_endpoint_name(std::string_view name);
std::optional<std::string> validate_endpoint_host(std::string_view host);

}  // namespace brix::telemetry
