/*
 * Pulls strings out of parsed JSON by asking for a pointer to the wanted kind at each step and
 * passing over a mismatch, so an ill-shaped document gives fewer texts rather than an exception.
 */
#include "services/dish/status_readers.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace brix::starlink {
namespace {

// Null stands for both a missing member and one of another kind. The pointer refers into the
// object and must not outlive it.
const boost::json::string* string_member(const boost::json::object& object, std::string_view name) {
    const auto* member = object.if_contains(name);
    return member == nullptr ? nullptr : member->if_string();
}

}  // namespace

std::vector<std::string> string_list(const boost::json::value* value) {
    std::vector<std::string> texts;
    if (value == nullptr || !value->is_array()) return texts;
    for (const auto& element : value->as_array())
        if (const auto* text = element.if_string()) texts.emplace_back(*text);
    return texts;
}

std::vector<std::string> critical_recommendations(const boost::json::array& items) {
    std::vector<std::string> texts;
    for (const auto& item : items) {
        const auto* object = item.if_object();
        if (object == nullptr) continue;
        const auto* severity = string_member(*object, "severity");
        if (severity == nullptr || *severity != "critical") continue;
        // An empty title is still a string, so it is added and the code is not consulted.
        if (const auto* title = string_member(*object, "title"))
            texts.emplace_back(*title);
        else if (const auto* code = string_member(*object, "code"))
            texts.emplace_back(*code);
    }
    return texts;
}

}  // namespace brix::starlink
