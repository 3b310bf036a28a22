// The shapes every stage of the request path shares: a handler answers a request; a layer wraps
// the rest of the chain and may answer itself, or pass on and amend the answer on its way back.
// Both run on the blocking pool.
//
// A pool thread does work, never waits. A handler whose answer waits on something (a timer, a
// shared pass, a helper program's exit) returns Response::later and hands that wait its
// completion, so the thread goes back to the pool at once and the answer is made when the wait is
// over (http/answer_later.hpp). The plain synchronous form stays for the answers that finish at
// once (a database read, a file, a computation), which pay nothing for the later path. One
// handler still waits on its thread: a preview offer gathers its candidates (at most 2 s, one
// offer per preview place).
#pragma once

#include <functional>

#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::http {

using Handler = std::function<Response(Request&)>;
using Layer = std::function<Response(Request&, const Handler& next)>;

}  // namespace brix::http
