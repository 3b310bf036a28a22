/*
 * Serves the stored forwarding endpoints of the telemetry link: a paged list joined with live
 * counters, changes to the list, and reachability checks. Create, delete and the enable switch
 * share one sequence: take the configuration hold, change the database, reload the whole list and
 * pass it to the telemetry service, then log. The hold outlives the reload, so the service is not
 * left with a list older than the stored one. The two checks store nothing and skip the hold.
 * Database failures leave as AppError exceptions, while a refused body or query is returned as a
 * response.
 */
#include "api/telemetry/endpoints.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>

#include "app_log/app_logger.hpp"
#include "auth/request_identity.hpp"
#include "crypto/random_uuid.hpp"
#include "db/database.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "http/query_reader.hpp"
#include "json/sorted_object.hpp"
#include "services/telemetry/endpoints/endpoint_address.hpp"
#include "services/telemetry/endpoints/endpoint_reachability.hpp"
#include "services/telemetry/endpoints/endpoint_rules.hpp"
#include "services/telemetry/endpoints/endpoint_store.hpp"
#include "services/telemetry/telemetry_service.hpp"
#include "services/telemetry/telemetry_store.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/strings.hpp"

namespace brix::api {

// An absent parameter stays nullopt and so differs from an explicit 0: no limit gives 50 rows,
// while limit=0 is raised to 1.
struct EndpointListQuery {
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};
BOOST_DESCRIBE_STRUCT(EndpointListQuery, (), (limit, offset))

struct CreateEndpoint {
    std::string name;
    std::string host;
    // Wider than the probe's port and signed, so a value such as 70000 or -1 still fits and is
    // left to endpoint_rule_failure to judge.
    std::int32_t port = 0;
    std::string protocol;
};
BOOST_DESCRIBE_STRUCT(CreateEndpoint, (), (name, host, port, protocol))

struct ProbeEndpointReq {
    std::string host;
    std::uint16_t port = 0;
    std::string protocol;
};
BOOST_DESCRIBE_STRUCT(ProbeEndpointReq, (), (host, port, protocol))

struct SetEnabledBody {
    bool enabled = false;
};
BOOST_DESCRIBE_STRUCT(SetEnabledBody, (), (enabled))

namespace {

constexpr std::uint32_t kDefaultPage = 50;
constexpr std::uint32_t kMaxPage = 200;

[[noreturn]] void database_failed(const std::string& error) {
    throw AppError::database(error);
}

// Unwraps a store result or throws its error as a database AppError. A value that comes back may
// still mean that nothing matched, such as false or an empty optional, and callers test for that
// themselves.
template <class T>
T or_database_error(std::expected<T, std::string> result) {
    if (!result) database_failed(result.error());
    return std::move(*result);
}

boost::json::object endpoint_json(const telemetry::TelemetryEndpoint& endpoint,
                                  const telemetry::EndpointCounters& counters) {
    return json::sorted_object({
        {"id", boost::json::value(endpoint.id)},
        {"name", boost::json::value(endpoint.name)},
        {"host", boost::json::value(endpoint.host)},
        {"port", boost::json::value(endpoint.port)},
        {"protocol", boost::json::value(endpoint.protocol)},
        {"enabled", boost::json::value(endpoint.enabled)},
        {"packets_sent", boost::json::value(counters.packets_sent)},
        {"last_send_unix_s", boost::json::value(counters.last_send_unix_s)},
        {"packets_received", boost::json::value(counters.packets_received)},
        {"last_receive_unix_s", boost::json::value(counters.last_receive_unix_s)},
        {"drops", boost::json::value(counters.drops)},
        {"errors", boost::json::value(counters.errors)},
        {"last_error_unix_s", boost::json::value(counters.last_error_unix_s)},
    });
}

// A change of the stored endpoints acts on the running link at once, so the list and what is
// forwarded never differ. Called holding the configuration, so a start between the change and
// this cannot run on the list from before it.
void follow_stored_endpoints(const TelemetryRoutes& routes) {
    // The guard from lock() is a temporary and is released at the end of this statement; giving it
    // a name would keep the database locked during update_endpoints.
    const auto endpoints = or_database_error(telemetry::load_endpoints(*routes.database.lock()));
    routes.telemetry.update_endpoints(endpoints);  // the database is no longer held
}

// A failed check is still answered with 200: `ok` carries the outcome, and `message` holds either
// the success text or the error. Callers can pass in members of their own, such as the endpoint's
// name.
http::Response check_answer(std::expected<std::string, std::string> checked, std::vector<json::Member> members) {
    members.emplace_back("message", checked ? std::move(*checked) : std::move(checked.error()));
    // Moving the text out above does not change which alternative `checked` holds, so has_value()
    // is still right here.
    members.emplace_back("ok", checked.has_value());
    return http::Response::json(200, json::sorted_object(std::move(members)));
}

}  // namespace

http::Response list_endpoints(const http::Request& request, const TelemetryRoutes& routes) {
    const auto query = http::read_query<EndpointListQuery>(request);
    if (!query) return std::move(query.error());
    // Clamped to 1..200: 0 becomes 1 and 1000 becomes 200. The answer reports the clamped limit,
    // not the requested one.
    const auto limit = std::clamp(query->limit.value_or(kDefaultPage), std::uint32_t{1}, kMaxPage);
    const auto offset = query->offset.value_or(0);
    const auto endpoints = or_database_error(telemetry::load_endpoints(*routes.database.lock()));

    std::unordered_map<std::string, telemetry::EndpointCounters> counters;
    for (auto& [id, values] : routes.telemetry.endpoint_status()) counters.emplace(std::move(id), values);
    // Both ends are capped at the list size, so an offset past the end gives an empty page. With
    // 130 endpoints, offset 120 and limit 50 cover 120 up to min(170, 130), ten rows; offset 500
    // covers 130 up to 130, none.
    const auto first = std::min<std::size_t>(offset, endpoints.size());
    const auto last = std::min<std::size_t>(first + limit, endpoints.size());
    boost::json::array page;
    for (auto i = first; i < last; ++i) {
        // An endpoint the service reports no counters for is still listed, with default counters.
        const auto found = counters.find(endpoints[i].id);
        page.push_back(
            endpoint_json(endpoints[i], found != counters.end() ? found->second : telemetry::EndpointCounters{}));
    }
    return http::Response::json(200, json::sorted_object({
                                         {"endpoints", std::move(page)},
                                         {"limit", boost::json::value(limit)},
                                         {"offset", boost::json::value(offset)},
                                         {"total", boost::json::value(endpoints.size())},
                                     }));
}

http::Response create_endpoint(const http::Request& request, const TelemetryRoutes& routes) {
    auto body = http::read_json_record<CreateEndpoint>(request);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    const telemetry::TelemetryEndpoint endpoint{.id = crypto::random_uuid(),
                                                .name = body->name,
                                                .host = body->host,
                                                .port = body->port,
                                                .protocol = body->protocol,
                                                .enabled = true};
    // Checked before the hold and the insert, so a refused endpoint reaches neither the database
    // nor the link.
    if (auto failed = telemetry::endpoint_rule_failure(endpoint)) throw AppError::bad_request(std::move(*failed));
    // Kept until the function returns. It is taken before the database lock, and a new handler
    // must keep that order, since the opposite one could deadlock against this.
    const auto held = routes.telemetry.hold_configuration();
    if (auto inserted = telemetry::insert_endpoint(*routes.database.lock(), endpoint); !inserted) {
        database_failed(inserted.error());
    }
    follow_stored_endpoints(routes);
    routes.app_log.log("info", "telemetry", "Endpoint added: " + text::sanitize_for_log(endpoint.name));
    return http::Response::json(201, json::sorted_object({{"id", boost::json::value(endpoint.id)}}));
}

http::Response delete_endpoint(const http::Request& request, const TelemetryRoutes& routes) {
    auth::require_admin(request);
    const auto id = request.path_param("id").value_or("");
    const auto held = routes.telemetry.hold_configuration();
    // False means that no row was deleted: the caller gets a 404 rather than a database error, and
    // neither the reload nor the log line follows.
    if (!or_database_error(telemetry::delete_endpoint(*routes.database.lock(), id))) {
        throw AppError::not_found("Endpoint not found");
    }
    follow_stored_endpoints(routes);
    routes.app_log.log("info", "telemetry", "Endpoint deleted: " + text::sanitize_for_log(id));
    return http::Response::json(200, json::sorted_object({{"status", boost::json::value("ok")}}));
}

http::Response test_stored_endpoint(const http::Request& request, const TelemetryRoutes& routes) {
    auth::require_admin(request);
    const auto id = request.path_param("id").value_or("");
    // A database failure is the server's fault, not the caller's: it is no "not found".
    const auto endpoint = or_database_error(telemetry::find_endpoint(*routes.database.lock(), id));
    // The range check has to precede the cast to uint16_t below, where 65536 would wrap to 0 and
    // -1 to 65535. An unknown id and an out-of-range port get the same 400.
    if (!endpoint || endpoint->port < 0 || endpoint->port > 65535) throw AppError::bad_request("endpoint not found");
    // A stored address was judged when it was created; a stored name may since point anywhere.
    const auto check =
        telemetry::parse_host_address(endpoint->host) ? telemetry::AddressCheck::kNone : telemetry::AddressCheck::kAll;
    auto checked =
        telemetry::test_endpoint(endpoint->host, static_cast<std::uint16_t>(endpoint->port), endpoint->protocol, check);
    return check_answer(std::move(checked), {{"name", boost::json::value(endpoint->name)}});
}

http::Response probe_endpoint(const http::Request& request, const TelemetryRoutes&) {
    const auto body = http::read_json_record<ProbeEndpointReq>(request, json::UnknownMembers::kIgnore);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    const auto host = text::trim(body->host);
    if (host.empty()) throw AppError::bad_request("host is required");
    // Only 0 is left to refuse: the field is a uint16_t and cannot hold more than 65535.
    if (body->port == 0) throw AppError::bad_request("port must be 1..=65535");
    // Literal addresses and names get the same check here, unlike the stored test, which picks its
    // check by the form of the host.
    return check_answer(
        telemetry::test_endpoint(host, body->port, body->protocol, telemetry::AddressCheck::kMulticastOrReserved), {});
}

http::Response set_endpoint_enabled(const http::Request& request, const TelemetryRoutes& routes) {
    const auto body = http::read_json_record<SetEnabledBody>(request, json::UnknownMembers::kIgnore);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    const auto id = request.path_param("id").value_or("");
    const auto held = routes.telemetry.hold_configuration();
    // An id that matches nothing ends here with a 404, so the running link's list is not touched.
    if (!or_database_error(telemetry::set_endpoint_enabled(*routes.database.lock(), id, body->enabled))) {
        throw AppError::not_found("Endpoint not found");
    }
    follow_stored_endpoints(routes);
    routes.app_log.log(
        "info", "telemetry",
        fmt::format("Endpoint {} {}", text::sanitize_for_log(id), body->enabled ? "enabled" : "disabled"));
    return http::Response::json(200, json::sorted_object({{"enabled", boost::json::value(body->enabled)},
                                                          {"status", boost::json::value("ok")}}));
}

}  // namespace brix::api
