/*
 * Lets administrators put a simulated bad link (rate, delay, jitter, loss) on traffic to one host
 * and port for a limited time, see it and remove it. The shared net_shape object holds the applied
 * shape and works through a helper that the host may lack. Apply and clear go through role check,
 * rate limit, action, then log and audit, so only successful changes are recorded. Reading is not
 * rate limited and treats an expired shape as inactive.
 */
#include "api/network/net_shape.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "auth/failure_limiter.hpp"
#include "auth/request_identity.hpp"
#include "clock/clock.hpp"
#include "db/database.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "json/sorted_object.hpp"
#include "services/network/net_shape_state.hpp"

namespace brix::api {

// The shape values and the duration form one flat JSON object. A duration left at 0 fails the
// minimum of 30 seconds in shape_error.
struct NetShapeBody : network::ShapeValues {
    std::uint32_t duration_secs = 0;
};
// The description names the base as well as the own member; a new field must be added here or the
// body reader will not see it.
BOOST_DESCRIBE_STRUCT(NetShapeBody, (network::ShapeValues), (duration_secs))

namespace {

constexpr std::string_view kShapeSource = "netshape";

// Gives no address for an empty or "unknown" peer, so the audit row has none instead of a made-up
// one. The view points to the request's own data and must not outlive it.
std::optional<std::string_view> client_address(const http::Request& request) {
    if (request.peer.empty() || request.peer == "unknown") return std::nullopt;
    return request.peer;
}

// Every request past the check counts, whatever becomes of it; applies and clears share the count.
void count_against_limit(const http::Request& request, const NetworkRoutes& routes) {
    // Callers without a known address share one key and so one count.
    const auto key = "netshape-apply:" + std::string(client_address(request).value_or("unknown"));
    // Checked before recording, so a refused request does not add to the count and prolong the
    // block.
    if (routes.failures.is_rate_limited(key)) {
        throw AppError::forbidden("netshape apply rate-limited \u2014 slow down");
    }
    routes.failures.record_failure(key);
}

std::optional<std::string> shape_error(const NetShapeBody& body) {
    // Both ends are allowed: 32 and 100000 pass, 31 and 100001 do not.
    if (body.rate_kbps < 32 || body.rate_kbps > 100000) return "rate_kbps must be in [32, 100000]";
    if (body.latency_ms > 5000) return "latency_ms must be in [0, 5000]";
    if (body.jitter_ms > 1000) return "jitter_ms must be in [0, 1000]";
    if (body.loss_pct > 50) return "loss_pct must be in [0, 50]";
    if (body.dst_port == 0) return "dst_port must be 1..=65535";
    if (body.duration_secs < 30 || body.duration_secs > 3600) return "duration_secs must be in [30, 3600]";
    // Only the alphabet and the length: the helper checks the address itself.
    if (body.dst_host.size() > 15 || body.dst_host.find_first_not_of("0123456789.") != std::string::npos) {
        return "dst_host must be an IPv4 dotted-quad";
    }
    return std::nullopt;
}

// The caller must make sure that now is not past the expiry, or the unsigned subtraction wraps to
// a huge number. Keep remaining_secs last, because apply_net_shape overwrites the last member.
std::vector<json::Member> shape_members(const network::AppliedShape& shape, std::uint64_t now) {
    return {
        {"active", true},
        {"applied_at_unix", shape.applied_at_unix},
        {"dst_host", boost::json::value(shape.dst_host)},
        {"dst_port", shape.dst_port},
        {"expires_at_unix", shape.expires_at_unix},
        {"jitter_ms", shape.jitter_ms},
        {"latency_ms", shape.latency_ms},
        {"loss_pct", shape.loss_pct},
        {"rate_kbps", shape.rate_kbps},
        {"remaining_secs", shape.expires_at_unix - now},
    };
}

}  // namespace

http::Response get_net_shape(const http::Request& request, const NetworkRoutes& routes) {
    auth::require_admin(request);
    const auto now = unix_seconds(routes.clock.system_now());
    const auto applied = routes.net_shape.applied();
    const bool supported = routes.net_shape.helper().supported();
    // A shape that expires this very second is already inactive, so the remaining time below is at
    // least 1: expiry 1000 at time 999 gives 1, at time 1000 the answer is inactive.
    if (!applied || applied->expires_at_unix <= now) {
        return http::Response::json(200, json::sorted_object({{"active", false}, {"supported", supported}}));
    }
    auto members = shape_members(*applied, now);
    members.emplace_back("supported", supported);
    return http::Response::json(200, json::sorted_object(std::move(members)));
}

http::Response apply_net_shape(const http::Request& request, const NetworkRoutes& routes) {
    auto body = http::read_json_record<NetShapeBody>(request);
    if (!body) return std::move(body.error());
    const auto claims = auth::require_admin(request);
    // Counted before the helper and the values are checked, but after the body is parsed, so
    // malformed JSON costs the caller nothing while a value out of range does.
    count_against_limit(request, routes);
    if (!routes.net_shape.helper().supported()) {
        throw AppError::bad_request(
            "link simulator not supported on this host \u2014 install the vantor image that bundles "
            "/usr/local/sbin/zub-netshape or reinstall iproute2");
    }
    if (auto error = shape_error(*body)) throw AppError::bad_request(std::move(*error));

    // Only the base part goes to the helper state; the duration is passed separately.
    const network::ShapeValues& values = *body;
    auto applied = routes.net_shape.apply(values, body->duration_secs, routes.clock);
    if (!applied) throw AppError::internal(std::move(applied.error()));
    const auto& shape = *applied;
    // Using the time of application as now avoids a second clock reading that could lie past the
    // expiry.
    const auto now = shape.applied_at_unix;
    routes.app_log.log("info", kShapeSource,
                       fmt::format("apply {}:{} rate={}kbps latency={}ms\u00b1{}ms loss={}% duration={}s by {}",
                                   values.dst_host, values.dst_port, values.rate_kbps, values.latency_ms,
                                   values.jitter_ms, values.loss_pct, body->duration_secs, claims.username));
    audit::record(routes.database, claims.username, "network.shape.apply",
                  fmt::format("{}:{} {}kbps/{}ms/{}%", values.dst_host, values.dst_port, values.rate_kbps,
                              values.latency_ms, values.loss_pct),
                  client_address(request), routes.clock);
    auto members = shape_members(shape, now);
    // Replaces remaining_secs, the last member, with the duration the caller asked for.
    members.back().second = body->duration_secs;
    return http::Response::json(200, json::sorted_object(std::move(members)));
}

http::Response clear_net_shape(const http::Request& request, const NetworkRoutes& routes) {
    const auto claims = auth::require_admin(request);
    count_against_limit(request, routes);
    // Read before clearing, because afterwards the state can no longer tell whether a shape was
    // there. The clear itself runs either way, but only a recorded shape leaves a log line and an
    // audit row.
    const bool recorded = routes.net_shape.applied().has_value();
    if (auto cleared = routes.net_shape.clear(); !cleared) throw AppError::internal(std::move(cleared.error()));
    if (recorded) {
        routes.app_log.log("info", kShapeSource, "clear by " + claims.username);
        audit::record(routes.database, claims.username, "network.shape.clear", std::nullopt, client_address(request),
                      routes.clock);
    }
    return http::Response::json(200, boost::json::object{{"active", false}});
}

}  // namespace brix::api
