// The satellite dish status route: what the dish's local device API reports, with advisories,
// served from a short-lived cache. Admin only; runs on the blocking pool, where a poll may hold
// the thread for up to 6 s per endpoint tried.
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"

namespace brix {
class Clock;
namespace starlink {
class DishStatusCache;
}
}  // namespace brix

namespace brix::api {

struct DishRoutes {
    starlink::DishStatusCache& dish_status;
    const Clock& clock;
};

// GET /api/network/starlink/status
http::Response starlink_status(const http::Request& request, const DishRoutes& routes);

}  // namespace brix::api
