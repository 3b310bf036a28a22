/*
 * Reduces one user lookup to two kinds of answer: a session check learns why it failed, with a
 * missing row as an error of its own, while a stream token check gets nothing in either case.
 */
#include "middleware/token_owner.hpp"

namespace brix::middleware {

std::expected<db::TokenOwner, std::string> session_owner(Database& database, std::string_view sub) {
    auto owner = db::find_token_owner(database, sub);
    if (!owner) return std::unexpected(std::move(owner.error()));
    if (!*owner) return std::unexpected(std::string("no such user"));
    return std::move(**owner);
}

std::optional<StreamTokenSubject> stream_token_subject(Database& database, std::string_view sub) {
    const auto owner = db::find_token_owner(database, sub);
    if (!owner || !*owner) return std::nullopt;
    return StreamTokenSubject{(*owner)->token_version, (*owner)->role};
}

}  // namespace brix::middleware
