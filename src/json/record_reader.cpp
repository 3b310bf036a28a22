/*
 * Backs the record decoder's error messages: parsing notes where each value ends, and a later type
 * or range error looks its path up there to name a line and column.
 */
#include "json/record_reader.hpp"

#include <fmt/format.h>

namespace brix::json {

namespace detail {

std::expected<std::pair<boost::json::value, Positions>, std::string> Positions::parse(std::string_view text) {
    Positions positions;
    // Only a view is kept, so the caller's text must outlive the returned Positions.
    positions.text = text;
    auto value = parse_unique(text, &positions.ends);
    if (!value) return std::unexpected(value.error());
    return std::pair{std::move(*value), std::move(positions)};
}

std::string Positions::at(const std::string& path, std::string_view message) const {
    const auto found = ends.find(path);
    return located(text, found == ends.end() ? text.size() : found->second, message);
}

std::string type_name(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null:
            return "null";
        case boost::json::kind::bool_:
            return value.get_bool() ? "boolean `true`" : "boolean `false`";
        case boost::json::kind::int64:
            return "integer `" + std::to_string(value.get_int64()) + "`";
        case boost::json::kind::uint64:
            return "integer `" + std::to_string(value.get_uint64()) + "`";
        case boost::json::kind::double_:
            return "floating point `" + fmt::format("{}", value.get_double()) + "`";
        case boost::json::kind::string:
            return "string";
        case boost::json::kind::array:
            return "sequence";
        case boost::json::kind::object:
            return "map";
    }
    return "value";
}

}  // namespace detail
}  // namespace brix::json
