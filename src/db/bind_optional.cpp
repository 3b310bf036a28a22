/*
 * Chooses between two SQLiteCpp bind overloads: the one without a value binds NULL.
 */
#include "db/bind_optional.hpp"

namespace brix::db {

void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
    if (value) {
        statement.bind(index, *value);
    } else {
        statement.bind(index);
    }
}

}  // namespace brix::db
