#include "api/network/dish.hpp"

#include "auth/request_identity.hpp"
#include "config/env.hpp"
#include "services/dish/endpoint_list.hpp"
#include "services/dish/status_answer.hpp"

namespace brix::api {

http::Response starlink_status(const http::Request& request, const DishRoutes& routes) {
    auth::require_admin(request);
    // Read on every request, so a changed setting takes effect without a restart.
    const auto endpoints = starlink::endpoint_list(config::env_utf8("ZUB_STARLINK_ENDPOINT"));
    return http::Response::json(200, starlink::status_answer(routes.dish_status, routes.clock, endpoints,
                                                             starlink::refresh_requested(request.query)));
}

}  // namespace brix::api
