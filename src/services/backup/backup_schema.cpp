/*
 * Reads a database's schema into a sorted list of entries, gets the list to expect by running the
 * migrations in a scratch database and reading that the same way, then walks both lists side by
 * side to the first mismatch. The walk depends on both lists being in the order of order_key,
 * which read_schema gives them. Exceptions from SQLite or a migration become error texts in
 * read_schema and reference_schema. The one state shared between calls is the map of built
 * references, guarded by a mutex.
 */
#include "services/backup/backup_schema.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/database.hpp"
#include "text/sanitize_for_log.hpp"
#include "text/utf8.hpp"

namespace brix::backup {
namespace {

constexpr std::size_t kLongestNameShown = 64;

// An unknown type ranks last, so a stray entry still has a place in the order and is reported.
int kind_rank(std::string_view type) {
    if (type == "table") return 0;
    if (type == "index") return 1;
    if (type == "view") return 2;
    if (type == "trigger") return 3;
    return 4;
}

// The key views the entry's name without copying it, so it must not outlive the entry.
auto order_key(const SchemaEntry& entry) {
    return std::tuple(kind_rank(entry.type), std::string_view(entry.name));
}

// Keeps NULL apart from an empty text, so an index without SQL does not compare equal to one whose
// SQL is empty.
std::optional<std::string> optional_text(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return column.getString();
}

// Only ordinary tables: a virtual table's module is never loaded for the comparison, and its
// definition differs from every reference entry anyway.
bool is_plain_table(const SchemaEntry& entry) {
    return entry.type == "table" && entry.sql && entry.sql->starts_with("CREATE TABLE");
}

std::vector<SchemaColumn> read_columns(SQLite::Database& db, const std::string& table) {
    SQLite::Statement query(db, "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1)");
    query.bind(1, table);
    std::vector<SchemaColumn> columns;
    while (query.executeStep()) {
        // A required text column reads "TEXT notnull=1 default=NULL pk=0 hidden=0". No default and
        // a default written as NULL give the same text here; the comparison of the table's SQL
        // tells them apart.
        columns.push_back({query.getColumn(0).getString(),
                           fmt::format("{} notnull={} default={} pk={} hidden={}", query.getColumn(1).getString(),
                                       query.getColumn(2).getInt(), optional_text(query.getColumn(3)).value_or("NULL"),
                                       query.getColumn(4).getInt(), query.getColumn(5).getInt())});
    }
    return columns;
}

// Throws on failure; reference_schema turns that into its error.
Schema build_reference(int version) {
    SQLite::Database scratch(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Bound values are data, not schema: any text serves.
    const db::MigrationParameter placeholder = [](std::string_view) -> std::expected<std::string, std::string> {
        return std::string("reference");
    };
    if (auto migrated = Database::run_migrations(scratch, placeholder, {.last_version = version, .logged = false});
        !migrated) {
        throw std::runtime_error(migrated.error());
    }
    auto schema = read_schema(scratch);
    if (!schema) throw std::runtime_error(schema.error());
    return std::move(*schema);
}

// Matches columns by name, so a mere change of order passes here and is caught by the whole-entry
// comparison in first_difference.
std::optional<std::string> column_difference(const SchemaEntry& found, const SchemaEntry& expected) {
    for (const auto& column : expected.columns) {
        const auto same = std::ranges::find(found.columns, column.name, &SchemaColumn::name);
        if (same == found.columns.end())
            return fmt::format("table '{}' lacks column '{}'", shown_name(found.name), shown_name(column.name));
        if (same->definition != column.definition)
            return fmt::format("column '{}.{}' differs", shown_name(found.name), shown_name(column.name));
    }
    for (const auto& column : found.columns) {
        if (std::ranges::find(expected.columns, column.name, &SchemaColumn::name) == expected.columns.end())
            return fmt::format("table '{}' has an unexpected column '{}'", shown_name(found.name),
                               shown_name(column.name));
    }
    return std::nullopt;
}

}  // namespace

std::string shown_name(std::string_view name) {
    // Cutting comes after the replacement, so the limit holds for the text as shown.
    const std::string safe = text::sanitize_for_log(name);
    return std::string(text::first_characters(safe, kLongestNameShown));
}

std::expected<Schema, std::string> read_schema(SQLite::Database& db) {
    try {
        Schema schema;
        SQLite::Statement query(db, "SELECT type, name, tbl_name, sql FROM sqlite_master");
        while (query.executeStep()) {
            schema.push_back({.type = query.getColumn(0).getString(),
                              .name = query.getColumn(1).getString(),
                              .table = query.getColumn(2).getString(),
                              .sql = optional_text(query.getColumn(3)),
                              .columns = {}});
        }
        for (auto& entry : schema) {
            if (is_plain_table(entry)) entry.columns = read_columns(db, entry.name);
        }
        std::ranges::sort(schema, {}, order_key);
        return schema;
    } catch (const SQLite::Exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// A reference depends only on the version and this build, and a restore's check may run many
// times in a process: each version is built once.
std::expected<Schema, std::string> reference_schema(int version) {
    static std::mutex mutex;  // guards built
    static std::map<int, Schema> built;
    {
        const std::scoped_lock lock(mutex);
        // The copy is made while the lock is still held.
        if (const auto found = built.find(version); found != built.end()) return found->second;
    }
    Schema schema;
    try {
        // Built without the lock, so a slow migration run does not hold up callers whose version
        // is ready. Two threads may build the same version; try_emplace keeps the first result and
        // both return it. A failure is not stored, so the next call tries again.
        schema = build_reference(version);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    const std::scoped_lock lock(mutex);
    return built.try_emplace(version, std::move(schema)).first->second;
}

std::optional<std::string> first_difference(const Schema& found, const Schema& expected) {
    auto have = found.begin();
    auto want = expected.begin();
    while (have != found.end() || want != expected.end()) {
        // The smaller key is the one the other list lacks. With tables a and c found and a, b and
        // c expected, the step after a compares c with b and reports b as missing. The end checks
        // come first so that neither iterator is read past its list.
        if (want == expected.end() || (have != found.end() && order_key(*have) < order_key(*want)))
            return fmt::format("unexpected {} '{}'", shown_name(have->type), shown_name(have->name));
        if (have == found.end() || order_key(*want) < order_key(*have))
            return fmt::format("missing {} '{}'", want->type, want->name);
        // Both entries now have the same key. Columns go first because they give the more precise
        // text; the full comparison then catches the rest, such as a changed CHECK constraint or
        // an index on another table.
        if (auto columns = column_difference(*have, *want)) return columns;
        if (*have != *want) return fmt::format("{} '{}' differs", have->type, shown_name(have->name));
        ++have;
        ++want;
    }
    return std::nullopt;
}

}  // namespace brix::backup
