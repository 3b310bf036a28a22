/*
 * Turns the saved RTSP source rows into one JSON answer, in the order the store returns them; each
 * URL goes through rtsp_url_for_caller, which decides from the request's session how much of it is
 * shown.
 */
#include "api/camera/rtsp_sources.hpp"

#include <boost/json.hpp>

#include "api/camera/status.hpp"
#include "db/database.hpp"
#include "error/app_error.hpp"
#include "json/sorted_object.hpp"
#include "services/camera/config/rtsp_source_store.hpp"

namespace brix::api {

http::Response list_rtsp_sources(const http::Request& request, const CameraRoutes& routes) {
    // The handle from lock() is a temporary that ends with this statement, so the JSON is built
    // after it is gone.
    const auto sources = camera::list_rtsp_sources(*routes.database.lock());
    if (!sources) throw AppError::internal("Database error: " + sources.error());
    boost::json::array items;
    for (const auto& source : *sources) {
        items.push_back(json::sorted_object({
            {"encoder_codec", boost::json::string(source.encoder_codec)},
            {"id", source.id},
            {"label", boost::json::string(source.label)},
            {"rtsp_passthrough", source.rtsp_passthrough},
            {"updated_at", source.updated_at},
            {"url", boost::json::string(rtsp_url_for_caller(request, source.url))},
        }));
    }
    return http::Response::json(200, json::sorted_object({{"sources", std::move(items)}}));
}

}  // namespace brix::api
