// The curl program as the dynamic DNS updater runs it: the credentials travel in a
// configuration text on its standard input, never on its command line. Blocking; any thread.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "process/run_with_timeout.hpp"

namespace brix::ddns {

// A provider that has not answered by then is given up.
inline constexpr std::chrono::seconds kCurlTimeLimit{10};

// Runs "curl -s --config -" (then the URL, when given) from the search path, writes the whole
// configuration text to its standard input and closes it, and waits at most the limit. The
// failures are "Failed to execute curl: {error}", "Failed to write curl config: {error}" (the
// child is then killed and reaped) and "Failed to wait for curl: {error}".
std::expected<services::ProcessOutput, std::string> run_curl(const std::optional<std::string>& url,
                                                             std::string_view config,
                                                             std::chrono::milliseconds limit = kCurlTimeLimit);

}  // namespace brix::ddns
