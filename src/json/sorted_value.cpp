/*
 * Rebuilds a JSON value from the inside out: members are sorted within each nested value before
 * sorted_object orders the level that holds them, and the input stays unchanged.
 */
#include "json/sorted_value.hpp"

#include <boost/json/array.hpp>

#include "json/sorted_object.hpp"

namespace brix::json {

boost::json::value sorted_value(const boost::json::value& value) {
    if (const auto* object = value.if_object()) {
        std::vector<Member> members;
        members.reserve(object->size());
        for (const auto& member : *object)
            members.emplace_back(std::string(member.key()), sorted_value(member.value()));
        return sorted_object(std::move(members));
    }
    if (const auto* array = value.if_array()) {
        boost::json::array sorted;
        sorted.reserve(array->size());
        // Elements keep their positions, since array order carries meaning; only objects inside
        // them are reordered.
        for (const auto& item : *array) sorted.push_back(sorted_value(item));
        return sorted;
    }
    return value;
}

}  // namespace brix::json
