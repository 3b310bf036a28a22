// What the request gate asks the database about the user a token names: the current token
// version (a session is refused once it moved on), the role and whether the password must still
// be changed (a session has the row's rights, never those its token was signed with).
// One primary-key read each on a read-only connection, so the gate never waits for a write;
// callable from any thread that may block (the layer chain runs on the blocking pool).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "db/user_store.hpp"
#include "middleware/stream_token.hpp"

namespace brix::middleware {

// The user's row as the gate checks a session against it, or why it could not be read (no such
// user, a database error, a column of another type).
std::expected<db::TokenOwner, std::string> session_owner(Database& database, std::string_view sub);

// The user's token version and role; nothing when the user is gone or the query fails, so a
// database fault refuses the stream token rather than admitting it.
std::optional<StreamTokenSubject> stream_token_subject(Database& database, std::string_view sub);

}  // namespace brix::middleware
