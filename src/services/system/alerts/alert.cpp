/*
 * Builds the JSON value of one alert from its parts, leaving the member order to
 * json::sorted_object for both the alert and its params.
 */
#include "services/system/alerts/alert.hpp"

#include <string>
#include <utility>

namespace brix::system {

boost::json::string decimal_param(std::uint64_t value) {
    return boost::json::string(std::to_string(value));
}

boost::json::value make_alert(std::string_view code, std::string_view severity, std::string message,
                              std::optional<std::vector<json::Member>> params) {
    std::vector<json::Member> members{
        {"code", boost::json::string(code)},
        {"message", boost::json::string(message)},
        {"severity", boost::json::string(severity)},
    };
    // An empty list is not the same as no list: it still writes a "params" member, with an empty
    // object.
    if (params) members.emplace_back("params", json::sorted_object(std::move(*params)));
    return json::sorted_object(std::move(members));
}

}  // namespace brix::system
