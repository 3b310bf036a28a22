/*
 * Writes a JSON value as indented text in one recursive pass over a shared output string. Each
 * call starts where the caller left the line, after the indent or the member name, so only the
 * lines inside a container and its closing bracket are indented here.
 */
#include "json/pretty.hpp"

#include <algorithm>
#include <vector>

#include <boost/json/serialize.hpp>

namespace brix::json {
namespace {

void write(const boost::json::value& value, std::size_t depth, std::string& out) {
    const auto indent = [&](std::size_t level) { out.append(2 * level, ' '); };
    if (const auto* object = value.if_object()) {
        // Without this case an empty object would spread over two lines.
        if (object->empty()) {
            out += "{}";
            return;
        }
        // Sorting pointers leaves the const object in its own order and copies no values.
        std::vector<const boost::json::key_value_pair*> members;
        members.reserve(object->size());
        for (const auto& member : *object) members.push_back(&member);
        // std::string_view compares as unsigned bytes.
        std::ranges::sort(members, {}, [](const auto* member) { return std::string_view(member->key()); });
        out += "{\n";
        for (std::size_t i = 0; i < members.size(); ++i) {
            indent(depth + 1);
            out += boost::json::serialize(boost::json::string_view(members[i]->key()));
            out += ": ";
            write(members[i]->value(), depth + 1, out);
            // The last member gets no comma: members b = 1 and a = [] at depth 0 give the lines {,
            // "a": [], "b": 1 and }, the middle two indented by two spaces.
            out += i + 1 < members.size() ? ",\n" : "\n";
        }
        indent(depth);
        out += '}';
    } else if (const auto* array = value.if_array()) {
        if (array->empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < array->size(); ++i) {
            indent(depth + 1);
            write((*array)[i], depth + 1, out);
            out += i + 1 < array->size() ? ",\n" : "\n";
        }
        indent(depth);
        out += ']';
    } else {
        out += boost::json::serialize(value);
    }
}

}  // namespace

std::string pretty_sorted(const boost::json::value& value) {
    std::string out;
    write(value, 0, out);
    return out;
}

}  // namespace brix::json
