// The shapes every stage of the request path shares: a handler answers a request; a layer wraps
// the rest of the chain and may answer itself, or pass on and amend the answer on its way back.
// Both run on the blocking pool and may block.
#pragma once

#include <functional>

#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::http {

using Handler = std::function<Response(Request&)>;
using Layer = std::function<Response(Request&, const Handler& next)>;

}  // namespace brix::http
