#include "json/sorted_object.hpp"

#include <algorithm>

namespace brix::json {

boost::json::object sorted_object(std::vector<Member> members) {
    // std::string compares as unsigned bytes, which is the order the answers promise.
    std::ranges::stable_sort(members, {}, &Member::first);
    boost::json::object object;
    object.reserve(members.size());
    for (auto& [name, value] : members) object.insert_or_assign(name, std::move(value));
    return object;
}

}  // namespace brix::json
