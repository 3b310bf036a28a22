// Binding a value where NULL means absent, the counterpart of db::optional_text_at.
#pragma once

#include <optional>
#include <string>

#include <SQLiteCpp/Statement.h>

namespace brix::db {

// Binds the text, or NULL when there is none.
void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& value);

}  // namespace brix::db
