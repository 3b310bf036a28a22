/*
 * Keeps remembered RTSP sources in one SQLite table, written by an upsert keyed on the URL and
 * read back as a short list. Both functions catch std::exception, so a failing statement or column
 * read reaches the caller as error text.
 */
#include "services/camera/config/rtsp_source_store.hpp"

#include <SQLiteCpp/Statement.h>

#include "db/strict_columns.hpp"

namespace brix::camera {

std::expected<void, std::string> remember_rtsp_source(SQLite::Database& db, const CameraRtspSource& source) {
    try {
        // The id and updated_at of the source are not used: SQLite's clock gives the time, and a
        // conflict updates the existing row, which keeps its id. ON CONFLICT(url) needs a unique
        // constraint on url, or the statement cannot be prepared.
        SQLite::Statement upsert(
            db,
            "INSERT INTO camera_rtsp_sources (label, url, encoder_codec, rtsp_passthrough, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, strftime('%s','now')) ON CONFLICT(url) DO UPDATE SET label=excluded.label, "
            "encoder_codec=excluded.encoder_codec, rtsp_passthrough=excluded.rtsp_passthrough, "
            "updated_at=strftime('%s','now')");
        upsert.bind(1, source.label);
        upsert.bind(2, source.url);
        upsert.bind(3, source.encoder_codec);
        upsert.bind(4, source.rtsp_passthrough ? 1 : 0);
        upsert.exec();
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(e.what());
    }
}

std::expected<std::vector<CameraRtspSource>, std::string> list_rtsp_sources(SQLite::Database& db) {
    try {
        SQLite::Statement query(db,
                                "SELECT id, label, url, encoder_codec, rtsp_passthrough, updated_at FROM "
                                "camera_rtsp_sources ORDER BY updated_at DESC, id DESC LIMIT 12");
        std::vector<CameraRtspSource> sources;
        while (query.executeStep()) {
            // The column numbers follow the order of the SELECT list, so both must change
            // together.
            sources.push_back({.id = db::integer_at(query, 0),
                               .label = db::text_at(query, 1),
                               .url = db::text_at(query, 2),
                               .encoder_codec = db::text_at(query, 3),
                               .rtsp_passthrough = db::integer_at(query, 4) != 0,
                               .updated_at = db::integer_at(query, 5)});
        }
        return sources;
    } catch (const std::exception& e) {
        return std::unexpected(e.what());
    }
}

}  // namespace brix::camera
