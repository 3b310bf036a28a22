#include "services/camera/osd_settings.hpp"

#include <optional>

#include <SQLiteCpp/Statement.h>

#include "db/database.hpp"
#include "services/camera/camera_service.hpp"

namespace brix {
namespace {

// The single value of a one-row query, or nothing on no row, a type mismatch or any error.
template <typename T>
std::optional<T> read_one(SQLite::Database& db, const char* sql) {
    try {
        SQLite::Statement query(db, sql);
        if (!query.executeStep()) return std::nullopt;
        const auto column = query.getColumn(0);
        if constexpr (std::is_same_v<T, std::string>) {
            if (!column.isText()) return std::nullopt;
            return column.getString();
        } else {
            if (!column.isInteger()) return std::nullopt;
            return column.getInt64();
        }
    } catch (const SQLite::Exception&) {
        return std::nullopt;
    }
}

}  // namespace

void load_osd_settings(Database& database, CameraService& camera) {
    auto db = database.lock();
    if (auto on = read_one<std::int64_t>(*db, "SELECT COALESCE(osd_enabled, 1) FROM camera_config WHERE id = 1")) {
        camera.set_osd_enabled(*on != 0);
    }
    if (auto text = read_one<std::string>(*db, "SELECT COALESCE(osd_callsign, '') FROM camera_config WHERE id = 1")) {
        camera.set_osd_callsign(*text);
    }
    if (auto text =
            read_one<std::string>(*db, "SELECT COALESCE(osd_font_size, 'medium') FROM camera_config WHERE id = 1")) {
        camera.set_osd_font_size(*text);
    }
    if (auto text =
            read_one<std::string>(*db, "SELECT COALESCE(osd_custom_text, '') FROM camera_config WHERE id = 1")) {
        camera.set_osd_custom_text(*text);
    }
}

}  // namespace brix
