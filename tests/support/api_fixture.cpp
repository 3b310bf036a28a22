/*
 * Builds claims and requests in memory, runs a handler with its exceptions turned into answers,
 * and reads back response bodies and log tables. A test fills an ApiCall, turns it into a request
 * with api_request, calls the handler through answer, and inspects the result with json_of or
 * error_of. The fixture's log readers forward to the free functions of the same name, passing its
 * own database and logger.
 */
#include "support/api_fixture.hpp"

#include <SQLiteCpp/Statement.h>
#include <boost/json/parse.hpp>

#include "app_log/app_logger.hpp"
#include "db/database.hpp"
#include "http/answer_errors.hpp"
#include "support/http_client.hpp"
#include "support/test_database.hpp"

namespace brix::test {

namespace {

// Keeps SQL NULL apart from an empty string, so comparing two AuditRow values tells a missing
// target or ip from a blank one.
std::optional<std::string> optional_text(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return column.getString();
}

}  // namespace

auth::Claims claims_for(std::string sub, std::string username, std::string role) {
    auth::Claims claims;
    claims.sub = std::move(sub);
    claims.username = std::move(username);
    claims.role = std::move(role);
    return claims;
}

auth::Claims trusted_viewer_claims() {
    return claims_for("trust-cidr", "trust-cidr", "viewer");
}

http::Request api_request(const ApiCall& call) {
    http::Request request;
    request.method = call.method;
    // The same text goes into both fields and no query string is split off: "/a?x=1" would land
    // whole in path as well.
    request.path = call.path;
    request.target = call.path;
    request.peer = call.peer;
    if (call.claims) request.claims = std::make_shared<const auth::Claims>(*call.claims);
    if (call.json_body) {
        request.headers.set("Content-Type", "application/json");
        request.body = *call.json_body;
        // No connection parses a Content-Length here, so the length is set by hand, in bytes: the
        // body {"a":1} declares 7.
        request.declared_length = call.json_body->size();
    }
    return request;
}

http::Response answer(const std::function<http::Response()>& handler) {
    try {
        // The wait sits inside the try, so an exception from deferred work becomes an answer just
        // as one thrown by the handler itself.
        return awaited(handler());
    } catch (...) {
        return http::current_exception_answer();
    }
}

std::string body_of(const http::Response& response) {
    // A body that is not held as a string reads as empty, and json_of then throws a parse error on
    // it.
    const auto* text = std::get_if<std::string>(&response.body());
    return text ? *text : std::string();
}

boost::json::value json_of(const http::Response& response) {
    return boost::json::parse(body_of(response));
}

std::string error_of(const http::Response& response) {
    return HttpReply{.body = body_of(response)}.error();
}

ApiFixture::ApiFixture()
    : database_(open_migrated_database(dir_ / "zub.db")), app_log_(app_log::AppLogger::start(database_).value()) {}

api::AuthRoutes ApiFixture::auth_routes(const Clock& clock) const {
    return {.database = *database_,
            .app_log = *app_log_,
            .jwt_secret = jwt_secret_,
            .password_failures = password_failures_,
            .account_failures = account_failures_,
            .password_checks = password_checks_,
            .trusted_networks = {},
            .clock = clock,
            .sessions = {*database_, session_sockets_}};
}

std::vector<std::string> app_log_lines(Database& database, app_log::AppLogger& app_log, std::string_view source) {
    // Flush before taking the lock: the logger runs over this same database, and waiting for its
    // writes while holding the lock could block them.
    app_log.flush();
    auto db = database.lock();
    SQLite::Statement query(*db, "SELECT level, message FROM system_logs WHERE source = ?1 ORDER BY id");
    query.bind(1, std::string(source));
    std::vector<std::string> lines;
    while (query.executeStep()) lines.push_back(query.getColumn(0).getString() + " " + query.getColumn(1).getString());
    return lines;
}

std::vector<AuditRow> audit_rows(Database& database) {
    auto db = database.lock();
    SQLite::Statement query(*db, "SELECT actor, action, target, ip FROM audit_log ORDER BY id");
    std::vector<AuditRow> rows;
    while (query.executeStep()) {
        rows.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                        optional_text(query.getColumn(2)), optional_text(query.getColumn(3))});
    }
    return rows;
}

std::vector<std::string> ApiFixture::app_log_lines(std::string_view source) const {
    return test::app_log_lines(*database_, *app_log_, source);
}

std::vector<AuditRow> ApiFixture::audit_rows() const {
    return test::audit_rows(*database_);
}

void ApiFixture::add_user(std::string_view id, std::string_view username, std::string_view role) const {
    auto db = database_->lock();
    // A plain INSERT: a row that breaks a constraint throws from exec, unlike the INSERT OR IGNORE
    // behind readonly_claims.
    SQLite::Statement insert(*db, "INSERT INTO users (id, username, password_hash, role) VALUES (?1, ?2, 'x', ?3)");
    insert.bind(1, std::string(id));
    insert.bind(2, std::string(username));
    insert.bind(3, std::string(role));
    insert.exec();
}

}  // namespace brix::test
