/*
 * Serves two paged views of the database, the application log and the audit log. Both handlers
 * take the same path: parse the query, check the role, check the ranges, fill in defaults, read
 * one page, and turn its rows into JSON. A query that cannot be parsed comes back as a ready
 * response, while later refusals and database errors are thrown as AppError.
 */
#include "api/system/log_views.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>

#include "auth/request_identity.hpp"
#include "db/log_view_store.hpp"
#include "error/app_error.hpp"
#include "http/query_reader.hpp"
#include "json/nullable.hpp"
#include "json/sorted_object.hpp"

namespace brix::api {

// The members are optional so that an absent parameter, which gets a default or means no filter,
// stays distinct from a given one, such as a limit of 0, which is refused.
struct LogsQuery {
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
    std::optional<std::string> level;
};
// Boost.Describe sees only the members listed here, so a new query field has to be added to this
// list as well.
BOOST_DESCRIBE_STRUCT(LogsQuery, (), (limit, offset, level))

struct AuditLogQuery {
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
};
BOOST_DESCRIBE_STRUCT(AuditLogQuery, (), (limit, offset))

namespace {

constexpr std::uint32_t kDefaultLogPage = 100;
constexpr std::uint32_t kLongestLogPage = 1000;
constexpr std::uint32_t kLongestAuditPage = 500;

// The match is exact and case-sensitive: "warn" passes, "WARN" and "warning" do not.
bool is_log_level(const std::string& level) {
    // "debug" is accepted though the table stores no such line: it matches nothing.
    return level == "info" || level == "warn" || level == "error" || level == "debug";
}

}  // namespace

http::Response get_app_logs(const http::Request& request, const SystemRoutes& routes) {
    auto query = http::read_query<LogsQuery>(request);
    if (!query) return std::move(query.error());
    auth::require_admin(request);
    // Out-of-range limits are refused, not clamped: 1 and 1000 pass, 0 and 1001 do not. An absent
    // limit skips the check and becomes 100 below.
    if (query->limit && (*query->limit == 0 || *query->limit > kLongestLogPage))
        throw AppError::bad_request("limit must be between 1 and 1000");
    if (query->level && !is_log_level(*query->level))
        throw AppError::bad_request("level must be one of: info, warn, error, debug");
    const auto limit = query->limit.value_or(kDefaultLogPage);
    const auto offset = query->offset.value_or(0);

    auto page = db::read_log_page(routes.database, query->level, limit, offset);
    if (!page) throw AppError::database(page.error());
    boost::json::array logs;
    logs.reserve(page->lines.size());
    for (auto& line : page->lines) {
        logs.emplace_back(json::sorted_object({
            {"created_at", boost::json::string(line.created_at)},
            {"level", boost::json::string(line.level)},
            {"message", boost::json::string(line.message)},
            {"source", boost::json::string(line.source)},
        }));
    }
    // Limit and offset are the values applied, defaults included: a request without a query string
    // reads back 100 and 0, which a client can use to ask for the next page at offset 100.
    return http::Response::json(200, json::sorted_object({
                                         {"limit", limit},
                                         {"logs", std::move(logs)},
                                         {"offset", offset},
                                         {"total", page->total},
                                     }));
}

http::Response get_audit_log(const http::Request& request, const SystemRoutes& routes) {
    auto query = http::read_query<AuditLogQuery>(request);
    if (!query) return std::move(query.error());
    auth::require_admin(request);
    // The audit log has the smaller cap: a limit of 600 is accepted for the application log and
    // refused here.
    if (query->limit && (*query->limit == 0 || *query->limit > kLongestAuditPage))
        throw AppError::bad_request("limit must be 1..=500");
    const auto limit = query->limit.value_or(kDefaultLogPage);
    const auto offset = query->offset.value_or(0);

    auto page = db::read_audit_page(routes.database, limit, offset);
    if (!page) throw AppError::database(page.error());
    boost::json::array events;
    events.reserve(page->events.size());
    for (auto& event : page->events) {
        events.emplace_back(json::sorted_object({
            {"action", boost::json::string(event.action)},
            {"actor", boost::json::string(event.actor)},
            {"ip", json::nullable(event.ip)},
            {"target", json::nullable(event.target)},
            {"ts", boost::json::string(event.ts)},
        }));
    }
    return http::Response::json(200, json::sorted_object({
                                         {"events", std::move(events)},
                                         {"limit", limit},
                                         {"offset", offset},
                                         {"total", page->total},
                                     }));
}

}  // namespace brix::api
