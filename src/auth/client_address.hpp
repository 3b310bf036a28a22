// The address a request came from, as the failure limiter's keys and the audit log name it.
// Stateless; any thread.
#pragma once

#include <string>

#include "http/request.hpp"

namespace brix::auth {

// The TCP peer's IP address as text; empty when the connection has none.
std::string peer_address(const http::Request& request);

}  // namespace brix::auth
