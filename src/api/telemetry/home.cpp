#include "api/telemetry/home.hpp"

#include <cmath>
#include <variant>

#include <fmt/format.h>
#include <boost/describe/class.hpp>

#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "text/number_text.hpp"

namespace brix::api {

// The two forms of the body, tried in this order; members beyond a form's own are ignored.
struct HomeHere {
    std::string mode;
};
BOOST_DESCRIBE_STRUCT(HomeHere, (), (mode))

struct HomeExplicit {
    double lat = 0;
    double lon = 0;
};
BOOST_DESCRIBE_STRUCT(HomeExplicit, (), (lat, lon))

namespace {

using SetHomeBody = std::variant<HomeHere, HomeExplicit>;

std::expected<SetHomeBody, http::Response> read_set_home_body(const http::Request& request) {
    auto text = http::read_json_text(request);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto here = json::read_record<HomeHere>(*text, json::UnknownMembers::kIgnore)) return *here;
    if (auto coordinates = json::read_record<HomeExplicit>(*text, json::UnknownMembers::kIgnore)) return *coordinates;
    // Neither form fits: the error points at the end of the document, as for any whole-body fault.
    const auto last = text->find_last_not_of(" \t\r\n");
    const auto end = last == std::string::npos ? 0 : last + 1;
    return std::unexpected(http::body_refusal(
        400, "Json deserialize error: " +
                 json::located(*text, end, "data did not match any variant of untagged enum SetHomeBody")));
}

struct Coordinates {
    double lat;
    double lon;
};

Coordinates chosen_coordinates(const SetHomeBody& body, const telemetry::TelemetryService& telemetry) {
    if (const auto* here = std::get_if<HomeHere>(&body)) {
        if (here->mode != "here") throw AppError::bad_request("mode must be 'here' or body must be {lat, lon}");
        const auto position = telemetry.position();
        if (position.lat == 0 && position.lon == 0) throw AppError::bad_request("no current GPS fix to use as home");
        return {position.lat, position.lon};
    }
    const auto& given = std::get<HomeExplicit>(body);
    // Written so that NaN fails too.
    if (!(std::abs(given.lat) <= 90 && std::abs(given.lon) <= 180)) throw AppError::bad_request("lat/lon out of range");
    return {given.lat, given.lon};
}

}  // namespace

http::Response set_home(const http::Request& request, const TelemetryRoutes& routes) {
    auto body = read_set_home_body(request);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    const auto home = chosen_coordinates(*body, routes.telemetry);
    routes.telemetry.cells().arm_stats.with([&](telemetry::ArmStats& stats) {
        stats.home_lat = home.lat;
        stats.home_lon = home.lon;
    });
    // Keys in byte order, as every free-form answer; the numbers in their shortest form.
    return http::Response::text(200,
                                fmt::format(R"({{"home_lat":{},"home_lon":{},"status":"ok"}})",
                                            text::json_number(home.lat), text::json_number(home.lon)),
                                "application/json");
}

}  // namespace brix::api
