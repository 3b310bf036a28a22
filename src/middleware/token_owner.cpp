#include "middleware/token_owner.hpp"

#include <SQLiteCpp/Statement.h>

namespace brix::middleware {

std::expected<std::int64_t, std::string> current_token_version(Database& database, std::string_view sub) {
    try {
        auto connection = database.lock();
        SQLite::Statement query(*connection, "SELECT token_version FROM users WHERE id = ?1");
        query.bind(1, std::string(sub));
        if (!query.executeStep())
            return std::unexpected("no such user");
        const auto column = query.getColumn(0);
        if (!column.isInteger())
            return std::unexpected("token_version is not an integer");
        return column.getInt64();
    } catch (const std::exception& error) {
        return std::unexpected(error.what());
    }
}

std::optional<StreamTokenSubject> stream_token_subject(Database& database, std::string_view sub) {
    try {
        auto connection = database.lock();
        SQLite::Statement query(*connection, "SELECT token_version, role FROM users WHERE id = ?1");
        query.bind(1, std::string(sub));
        if (!query.executeStep() || !query.getColumn(0).isInteger())
            return std::nullopt;
        return StreamTokenSubject{query.getColumn(0).getInt64(), query.getColumn(1).getString()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace brix::middleware
