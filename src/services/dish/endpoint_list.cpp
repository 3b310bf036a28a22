/*
 * Splits the endpoint setting and the query string by hand, without percent-decoding, and joins
 * the list back into the text that keys the cache. Order and repeats stay in that text, so "a,b"
 * and "b,a" are different keys.
 */
#include "services/dish/endpoint_list.hpp"

#include <ranges>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text/strings.hpp"

namespace brix::starlink {

std::vector<std::string> endpoint_list(const std::optional<std::string>& setting) {
    std::vector<std::string> endpoints;
    if (setting) {
        for (const auto piece : std::views::split(*setting, ',')) {
            const auto trimmed = text::trim(std::string_view(piece.begin(), piece.end()));
            if (!trimmed.empty()) endpoints.emplace_back(trimmed);
        }
    }
    // Covers a setting of only blanks and commas, such as " , ", as well as an unset one.
    if (endpoints.empty()) {
        endpoints.emplace_back("http://192.168.100.1:9200");
        endpoints.push_back(fmt::format("http://{}:9200", kDishHostName));
    }
    return endpoints;
}

std::string endpoints_key(const std::vector<std::string>& endpoints) {
    return fmt::format("{}", fmt::join(endpoints, ","));
}

bool refresh_requested(std::string_view query) {
    for (const auto part : std::views::split(query, '&')) {
        const std::string_view text(part.begin(), part.end());
        // Parts are compared whole: "refresh=10" does not match, and a later "refresh=0" does not
        // undo an earlier match.
        if (text == "refresh=1" || text == "refresh=true") return true;
    }
    return false;
}

}  // namespace brix::starlink
