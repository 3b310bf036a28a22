/*
 * Loads and saves the single camera settings row by walking the described public members of
 * CameraConfig, so member names and member order produce both the SQL and the bindings.
 * saved_columns feeds the SELECT and the UPDATE, and the bind_value and read_value overloads carry
 * each member's type across. A load passes its row through apply_platform_defaults before
 * returning it. Load and save turn an exception into the error text, so none derived from
 * std::exception leaves them.
 */
#include "services/camera/config/camera_store.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "db/strict_columns.hpp"
#include "services/camera/config/platform_defaults.hpp"

namespace brix::camera {
namespace {

using ConfigMembers = boost::describe::describe_members<CameraConfig, boost::describe::mod_public>;

// Each described member is the column of its name, in both directions, so a member cannot be
// answered and never stored. The save writes all, or all but the passphrase.
std::vector<std::string_view> saved_columns(PassphraseSave passphrase) {
    std::vector<std::string_view> columns;
    boost::mp11::mp_for_each<ConfigMembers>([&](auto member) {
        // Leaving the name out here drops the passphrase from both the SET list and the binding,
        // because the save takes both from this list.
        if (passphrase == PassphraseSave::kKeepStored && std::string_view(member.name) == "srt_passphrase") return;
        columns.emplace_back(member.name);
    });
    return columns;
}

// The load reads every member, in member order, from the columns this lists.
std::string select_config() {
    // kWrite keeps the passphrase in the list. One column short, read_row would fill every member
    // after it from its neighbour's column.
    return fmt::format("SELECT {} FROM camera_config WHERE id = 1",
                       fmt::join(saved_columns(PassphraseSave::kWrite), ", "));
}

// Placeholders count from 1 in list order: columns a and b give "a=?1, b=?2". Only member names
// enter the text; the values are bound.
std::string update_config(const std::vector<std::string_view>& columns) {
    std::string sql = "UPDATE camera_config SET ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += fmt::format("{}=?{}", columns[i], i + 1);
    }
    return sql + " WHERE id=1";
}

// A member of a new type needs an overload here and in read_value, whose non-const references let
// no conversion stand in.
void bind_value(SQLite::Statement& statement, int at, bool value) {
    statement.bind(at, value ? 1 : 0);
}
void bind_value(SQLite::Statement& statement, int at, std::int32_t value) {
    statement.bind(at, value);
}
void bind_value(SQLite::Statement& statement, int at, std::uint32_t value) {
    // Widened first, so a value above 2147483647 is not bound as a negative number.
    statement.bind(at, static_cast<std::int64_t>(value));
}
void bind_value(SQLite::Statement& statement, int at, float value) {
    statement.bind(at, static_cast<double>(value));
}
void bind_value(SQLite::Statement& statement, int at, const std::string& value) {
    statement.bind(at, value);
}
// An absent text is stored as NULL and an empty one as empty text, so the two stay distinct in the
// row.
void bind_value(SQLite::Statement& statement, int at, const std::optional<std::string>& value) {
    if (value) {
        statement.bind(at, *value);
    } else {
        statement.bind(at);  // NULL
    }
}

void read_value(SQLite::Statement& row, int at, bool& value) {
    value = db::int32_at(row, at) != 0;
}
void read_value(SQLite::Statement& row, int at, std::int32_t& value) {
    value = db::int32_at(row, at);
}
void read_value(SQLite::Statement& row, int at, std::uint32_t& value) {
    const auto stored = db::int32_at(row, at);
    value = stored > 0 ? static_cast<std::uint32_t>(stored) : 0U;  // a negative stored count reads as none
}
void read_value(SQLite::Statement& row, int at, float& value) {
    value = static_cast<float>(db::real_at(row, at));
}
void read_value(SQLite::Statement& row, int at, std::string& value) {
    value = db::text_at(row, at);
}
void read_value(SQLite::Statement& row, int at, std::optional<std::string>& value) {
    value = db::optional_text_at(row, at);
}

// A described member the table lacks (a migration left out) fails the load's statement.
CameraConfig read_row(SQLite::Statement& row) {
    CameraConfig config;
    int at = 0;
    // Result columns count from 0, unlike placeholders. The members are visited in the order that
    // built the SELECT, which keeps at in step.
    boost::mp11::mp_for_each<ConfigMembers>([&](auto member) { read_value(row, at++, config.*member.pointer); });
    return config;
}

}  // namespace

std::expected<CameraConfig, std::string> load_camera_config(SQLite::Database& db,
                                                            const std::optional<std::string>& arch) {
    try {
        // Built on the first load and reused by later ones, as the member list is fixed at compile
        // time.
        static const auto sql = select_config();
        SQLite::Statement query(db, sql);
        if (!query.executeStep()) return std::unexpected("Query returned no rows");
        auto config = read_row(query);
        apply_platform_defaults(config, arch);
        return config;
    } catch (const std::exception& e) {
        return std::unexpected(e.what());
    }
}

std::expected<void, std::string> save_camera_config(SQLite::Database& db, const CameraConfig& config,
                                                    PassphraseSave passphrase) {
    try {
        const auto columns = saved_columns(passphrase);
        SQLite::Statement update(db, update_config(columns));
        boost::mp11::mp_for_each<ConfigMembers>([&](auto member) {
            // The position in the list gives the placeholder: index 0 binds ?1. With the
            // passphrase kept, its member is not found and binds nothing, and the members after it
            // move down by one, as update_config numbered them.
            const auto at = std::find(columns.begin(), columns.end(), std::string_view(member.name));
            if (at != columns.end())
                bind_value(update, static_cast<int>(at - columns.begin()) + 1, config.*member.pointer);
        });
        update.exec();
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(e.what());
    }
}

// Touches one column, so the other stored settings stay as they are. The codec is written as
// given, without a check of its value.
std::expected<void, std::string> save_encoder_codec(SQLite::Database& db, const std::string& codec) {
    try {
        SQLite::Statement update(db, "UPDATE camera_config SET encoder_codec=?1 WHERE id=1");
        update.bind(1, codec);
        update.exec();
        return {};
    } catch (const std::exception& error) {
        return std::unexpected(error.what());
    }
}

}  // namespace brix::camera
