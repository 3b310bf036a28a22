// Applying one migration text: comment stripping, the refusal of texts that would fight the
// runner's own transaction (or define triggers), splitting into statements, and running them.
// The pieces are exposed for tests. Used only by the migration runner, under the database lock.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace brix::db {

// Cuts every line at its first "--" (quotes are not looked at) and ends each line with one
// line feed; a carriage return before a line feed is dropped.
std::string strip_line_comments(std::string_view text);

// The first refused pattern found at a word start of the upper-cased text, if any.
std::optional<std::string_view> refused_pattern(std::string_view stripped);

// The statements of a stripped text, split at ";" outside quotes and block comments, trimmed,
// empty ones left out. The text after the last ";" counts as a statement.
std::vector<std::string_view> split_statements(std::string_view stripped);

// The value bound to a named parameter (":name", given without the colon) of a migration
// statement; asked only when a statement that uses it runs.
using MigrationParameter = std::function<std::expected<std::string, std::string>(std::string_view name)>;

// Runs the statements of a migration text in order inside the caller's transaction. Adding a
// column that already exists is skipped (with an info line), so a text can bring older databases
// that already have the column to the same end.
std::expected<void, std::string> apply_migration_sql(SQLite::Database& db, std::string_view text,
                                                     const MigrationParameter& parameter = {});

}  // namespace brix::db
