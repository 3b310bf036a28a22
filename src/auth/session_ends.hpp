// Ending sessions: what makes the request gate refuse a user's session tokens (and the stream
// tokens minted under them, which are bound to the same token version) and what closes the
// sockets those sessions opened, always together. Every path that ends sessions comes here:
// logout, a password change, a change of the second factor, the user's deletion, a restore.
//
// A small value over references to the database and the socket list; any thread that may block.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <SQLiteCpp/Database.h>

namespace brix {
class Database;
}

namespace brix::auth {

class SessionSockets;

class SessionEnds {
public:
    SessionEnds(Database& database, SessionSockets& sockets) : database_(&database), sockets_(&sockets) {}

    // The user's token version moves on and the user's sockets close. A user without a row
    // changes nothing.
    std::expected<void, std::string> end_sessions_of(std::string_view user_id) const;

    // The user's token version already moved with the change the row's own statement made (a new
    // password, a second factor turned on or off), or the row is gone: the sockets close too.
    void ended_with_change(std::string_view user_id) const;

    // A restore wrote a copy prepared by end_every_session_in over the users table: every socket
    // closes too.
    void ended_for_everyone() const;

    // Prepares a copy of the users table that is about to replace the live one, so that no token
    // signed before stands for a session after: every user's token version is set past the
    // highest that the copy and the live table hold. Call with the live connection locked until
    // the copy is written, so no version moves in between. Throws SQLite::Exception.
    static void end_every_session_in(SQLite::Database& copy, SQLite::Database& live);

private:
    Database* database_;
    SessionSockets* sockets_;
};

}  // namespace brix::auth
