/*
 * Writes the members in, then moves them all out into a list and builds the object anew from it,
 * because insertion alone would put new names at the end.
 */
#include "services/dish/set_members.hpp"

#include <string>
#include <utility>

namespace brix::starlink {

void set_members(boost::json::object& object, std::vector<json::Member> members) {
    for (auto& [name, value] : members) object.insert_or_assign(name, std::move(value));
    std::vector<json::Member> all;
    all.reserve(object.size());
    for (auto& member : object) all.emplace_back(std::string(member.key()), std::move(member.value()));
    object = json::sorted_object(std::move(all));
}

}  // namespace brix::starlink
