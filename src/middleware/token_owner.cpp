#include "middleware/token_owner.hpp"

#include "db/user_store.hpp"

namespace brix::middleware {

std::expected<std::int64_t, std::string> current_token_version(Database& database, std::string_view sub) {
    const auto owner = db::find_token_owner(database, sub);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner) return std::unexpected(std::string("no such user"));
    return (*owner)->token_version;
}

std::optional<StreamTokenSubject> stream_token_subject(Database& database, std::string_view sub) {
    const auto owner = db::find_token_owner(database, sub);
    if (!owner || !*owner) return std::nullopt;
    return StreamTokenSubject{(*owner)->token_version, (*owner)->role};
}

}  // namespace brix::middleware
