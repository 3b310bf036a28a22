/*
 * Loads and saves the single settings row, turning exceptions from the database layer into error
 * texts. The save builds its UPDATE from the columns it may write, then binds the values in the
 * same order.
 */
#include "services/network/network_store.hpp"

#include <exception>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/bind_optional.hpp"
#include "db/strict_columns.hpp"

namespace brix::network {
std::expected<NetworkConfig, std::string> load_network_config(db::ReadConnection& reader) {
    try {
        auto row = reader.query(
            "SELECT interface, dynamic_dns_enabled, ddns_provider, ddns_hostname, ddns_username, ddns_password "
            "FROM network_config WHERE id = 1");
        if (!row->executeStep()) return std::unexpected("no network_config row");
        // The column numbers follow the order of the SELECT list, so a change to one needs the
        // same change in the other.
        return NetworkConfig{.interface = db::text_at(*row, 0),
                             .dynamic_dns_enabled = db::integer_at(*row, 1) != 0,
                             .ddns_provider = db::optional_text_at(*row, 2),
                             .ddns_hostname = db::optional_text_at(*row, 3),
                             .ddns_username = db::optional_text_at(*row, 4),
                             .ddns_password = db::optional_text_at(*row, 5)};
    } catch (const std::exception& error) {
        return std::unexpected(error.what());
    }
}

std::expected<void, std::string> save_network_config(SQLite::Database& db, const NetworkConfig& config,
                                                     KeptSecrets kept) {
    // The pointers refer into config, which outlives the statement; nothing is copied.
    std::vector<std::pair<const char*, const std::optional<std::string>*>> optional_columns{
        {"ddns_provider", &config.ddns_provider}, {"ddns_hostname", &config.ddns_hostname}};
    // A kept secret is left out of the UPDATE altogether, since binding its absent value would
    // overwrite the stored one with NULL.
    if (!kept.username) optional_columns.emplace_back("ddns_username", &config.ddns_username);
    if (!kept.password) optional_columns.emplace_back("ddns_password", &config.ddns_password);
    std::string sql = "UPDATE network_config SET interface=?1, dynamic_dns_enabled=?2";
    for (std::size_t i = 0; i < optional_columns.size(); ++i) {
        // Parameters 1 and 2 are taken, so optional ones start at 3. With the username kept and
        // the password not, provider is ?3, hostname ?4 and password ?5. Only fixed column names
        // enter the SQL text; values are bound.
        sql += fmt::format(", {}=?{}", optional_columns[i].first, i + 3);
    }
    sql += " WHERE id=1";
    try {
        SQLite::Statement statement(db, sql);
        statement.bind(1, config.interface);
        statement.bind(2, config.dynamic_dns_enabled ? 1 : 0);
        for (std::size_t i = 0; i < optional_columns.size(); ++i) {
            // Uses the same i + 3 as the loop that wrote the SQL; the two must stay in step.
            db::bind_optional(statement, static_cast<int>(i + 3), *optional_columns[i].second);
        }
        statement.exec();
        return {};
    } catch (const std::exception& error) {
        return std::unexpected(error.what());
    }
}

}  // namespace brix::network
