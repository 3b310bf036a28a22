#include "auth/session_ends.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "auth/session_sockets.hpp"
#include "db/user_store.hpp"

namespace brix::auth {

std::expected<void, std::string> SessionEnds::end_sessions_of(std::string_view user_id) const {
    if (auto raised = db::raise_token_version(*database_, user_id); !raised) return raised;
    sockets_->end_sessions_of(user_id);
    return {};
}

void SessionEnds::ended_with_change(std::string_view user_id) const {
    sockets_->end_sessions_of(user_id);
}

void SessionEnds::ended_for_everyone() const {
    sockets_->end_all();
}

void SessionEnds::end_every_session_in(SQLite::Database& copy, SQLite::Database& live) {
    constexpr auto kTop = std::numeric_limits<std::int64_t>::max();
    // Versions only grow in the live table, so every token signed for it carries one no higher
    // than its highest; the copy's own could be higher still (a history restored over since). One
    // at the very top of the range is no version a token was signed with here.
    const auto live_highest = db::highest_token_version(live);
    const auto copy_highest = db::highest_token_version(copy);
    const auto highest = copy_highest < kTop ? std::max(copy_highest, live_highest) : live_highest;
    db::set_every_token_version(copy, highest < kTop ? highest + 1 : highest);
}

}  // namespace brix::auth
