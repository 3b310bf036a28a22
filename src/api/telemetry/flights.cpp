/*
 * Turns the track log into flight summaries and a downloadable slice, and keeps the note attached
 * to a flight's start time. The two reading handlers each open a reader connection: the listing
 * uses it for one call into the flight cache, while the export hands it to an object that lives on
 * in the streamed response. The note handler instead writes through the locked shared database.
 * Each handler checks for an administrator before it touches the database.
 */
#include "api/telemetry/flights.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "auth/request_identity.hpp"
#include "db/database.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "http/query_reader.hpp"
#include "services/telemetry/track_log_store.hpp"
#include "services/telemetry/views/flight_cache.hpp"
#include "services/telemetry/views/track_export.hpp"
#include "text/number_text.hpp"
#include "text/strings.hpp"

namespace brix::api {

struct SetFlightNoteBody {
    std::string note;
};
BOOST_DESCRIBE_STRUCT(SetFlightNoteBody, (), (note))

struct ExportQuery {
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::optional<std::string> format;
    std::optional<std::uint32_t> limit;
};
BOOST_DESCRIBE_STRUCT(ExportQuery, (), (start, end, format, limit))

namespace {

// Counted in bytes, not characters: a note of 1024 two-byte letters just fits.
constexpr std::size_t kMaxNoteBytes = 2048;
constexpr std::uint32_t kDefaultExportRows = 100000;
constexpr std::uint32_t kMaxExportRows = 500000;

// The stored stamp bounding the range at a query's time; 400 for a text that is no RFC 3339 time.
std::optional<std::string> range_bound(const std::optional<std::string>& text, std::string_view key,
                                       telemetry::RangeEdge edge) {
    if (!text) return std::nullopt;
    auto bound = telemetry::track_stamp_bound(*text, edge);
    if (!bound)
        throw AppError::bad_request(
            fmt::format("{} must be an RFC 3339 date and time, for example 2026-12-14T23:45:01Z", key));
    return bound;
}

// Adds the quotes and escapes, so notes and mode names can go into the hand-built JSON below
// whatever characters they contain.
std::string json_string(const std::string& text) {
    return boost::json::serialize(boost::json::string(text));
}

std::string flight_json(const telemetry::FlightSummary& flight) {
    using text::json_number;
    std::string modes = "[";
    for (const auto& mode : flight.flight_modes) {
        // A length above 1 means an element already follows the bracket, so only later ones get a
        // comma: `[`, then `["A"`, then `["A","B"`.
        if (modes.size() > 1) modes += ',';
        modes += json_string(mode);
    }
    modes += ']';
    // Doubled braces are literal braces in a fmt string. The arguments fill the placeholders by
    // position, so a new key needs its value at the matching place in the list.
    return fmt::format(R"({{"start_ts":{},"end_ts":{},"duration_s":{},"samples":{},"min_alt":{},"max_alt":{},)"
                       R"("max_groundspeed":{},"flight_modes":{},"distance_m":{},"end_reason":{},"note":{}}})",
                       json_string(flight.start_ts), json_string(flight.end_ts), json_number(flight.duration_s),
                       flight.samples, json_number(flight.min_alt), json_number(flight.max_alt),
                       json_number(flight.max_groundspeed), modes, json_number(flight.distance_m),
                       json_string(flight.end_reason), json_string(flight.note));
}

// Turns the SQLite exception into a database AppError, so a failed open is reported like the
// failures the stores return as values.
SQLite::Database open_reader(const TelemetryRoutes& routes) {
    try {
        return routes.database.open_reader();
    } catch (const SQLite::Exception& e) {
        throw AppError::database(e.what());
    }
}

}  // namespace

http::Response list_flights(const http::Request& request, const TelemetryRoutes& routes) {
    auth::require_admin(request);
    auto reader = open_reader(routes);
    const auto flights = routes.flights.flights(reader);
    if (!flights) throw AppError::database(flights.error());
    std::string body = "[";
    for (const auto& flight : *flights) {
        if (body.size() > 1) body += ',';
        body += flight_json(flight);
    }
    body += ']';
    return http::Response::text(200, std::move(body), "application/json");
}

http::Response set_flight_note(const http::Request& request, const TelemetryRoutes& routes) {
    auto body = http::read_json_record<SetFlightNoteBody>(request, json::UnknownMembers::kIgnore);
    if (!body) return std::move(body.error());
    auth::require_admin(request);
    // Measured before trimming, so 3000 spaces are refused here instead of removing the note.
    if (body->note.size() > kMaxNoteBytes) throw AppError::bad_request("note must be ≤ 2048 bytes");
    // Clients may encode the colons of the time.
    const auto start_ts = request.decoded_path_param("start_ts");
    // Trimming only decides between removing and storing; a note with text is passed on with its
    // outer spaces. Either branch holds the database lock just for this statement.
    const auto written = text::trim(body->note).empty()
                             ? telemetry::delete_flight_note(*routes.database.lock(), start_ts)
                             : telemetry::store_flight_note(*routes.database.lock(), start_ts, body->note);
    if (!written) throw AppError::database(written.error());
    return http::Response::text(200, R"({"status":"ok"})", "application/json");
}

http::Response export_telemetry(const http::Request& request, const TelemetryRoutes& routes) {
    auto query = http::read_query<ExportQuery>(request);
    if (!query) return std::move(query.error());
    auth::require_admin(request);
    const std::string format = query->format.value_or("csv");
    // An exact match, so `CSV` is refused. After this check whatever is not csv is json, which the
    // choices below rely on.
    if (format != "csv" && format != "json") throw AppError::bad_request("format must be 'csv' or 'json'");
    // No limit gives 100000 rows and 800000 is cut to 500000. There is no lower clamp, so 0 is
    // passed on as 0.
    const telemetry::ExportRange range{
        .start = range_bound(query->start, "start", telemetry::RangeEdge::kStart),
        .end = range_bound(query->end, "end", telemetry::RangeEdge::kEnd),
        .limit = std::min(query->limit.value_or(kDefaultExportRows), kMaxExportRows),
    };
    const bool csv = format == "csv";
    auto file = telemetry::TrackExport::open(open_reader(routes), range,
                                             csv ? telemetry::ExportFormat::kCsv : telemetry::ExportFormat::kJson);
    if (!file) throw AppError::database(file.error());
    // The closure owns the export, which therefore outlives this handler for as long as chunks can
    // be asked for. The shared_ptr keeps the closure copyable, which a unique owner would not.
    auto response = http::Response::stream(
        200, {[file = std::shared_ptr<telemetry::TrackExport>(std::move(*file))] { return file->next_chunk(); }});
    response.headers().set("Content-Type", csv ? "text/csv; charset=utf-8" : "application/json");
    response.headers().set("Content-Disposition", csv ? R"(attachment; filename="telemetry.csv")"
                                                      : R"(attachment; filename="telemetry.json")");
    return response;
}

}  // namespace brix::api
