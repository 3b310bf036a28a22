// The schema a database holds (every table with its columns, index, view and trigger that
// sqlite_master lists) and the schema this build's migrations create up to a version, so a
// restore takes only a database this system made. Safe to use from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace brix::backup {

struct SchemaColumn {
    std::string name;
    std::string definition;  // type, not-null, default, key position and hidden flag

    bool operator==(const SchemaColumn&) const = default;
};

struct SchemaEntry {
    std::string type;  // "table", "index", "view" or "trigger"
    std::string name;
    std::string table;                  // the table an index or trigger belongs to
    std::optional<std::string> sql;     // none for the indexes SQLite makes for constraints
    std::vector<SchemaColumn> columns;  // a table's columns in their order

    bool operator==(const SchemaEntry&) const = default;
};

// Entries in a fixed order: tables, indexes, views, triggers, each kind by name.
using Schema = std::vector<SchemaEntry>;

// The schema of an open database. Error: SQLite's text.
std::expected<Schema, std::string> read_schema(SQLite::Database& db);

// What the migrations up to `version` create, built once per version in a scratch in-memory
// database. Error: the migration's failure.
std::expected<Schema, std::string> reference_schema(int version);

// A name read from a file, fit for an answer and a log line: control characters replaced, at
// most 64 characters.
std::string shown_name(std::string_view name);

// The first difference of `found` from `expected`, as a short text naming the entry
// ("missing table 'users'"); none when they are the same.
std::optional<std::string> first_difference(const Schema& found, const Schema& expected);

}  // namespace brix::backup
