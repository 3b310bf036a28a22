/*
 * Turns a Boost.JSON value into text by recursing through it and appending to one string that the
 * whole call shares, so nested containers build no strings of their own. Member names and strings
 * go through Boost.JSON's serializer for quoting and escaping, and doubles through
 * text::json_number.
 */
#include "json/json_text.hpp"

#include <boost/json/serialize.hpp>

#include "text/number_text.hpp"

namespace brix::json {
namespace {

void append(std::string& out, const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null:
            out += "null";
            return;
        case boost::json::kind::bool_:
            out += value.get_bool() ? "true" : "false";
            return;
        case boost::json::kind::int64:
            out += std::to_string(value.get_int64());
            return;
        case boost::json::kind::uint64:
            out += std::to_string(value.get_uint64());
            return;
        case boost::json::kind::double_:
            out += text::json_number(value.get_double());
            return;
        case boost::json::kind::string:
            out += boost::json::serialize(value.get_string());
            return;
        case boost::json::kind::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value.get_array()) {
                // std::exchange returns the old flag and clears it, so a comma precedes each item
                // but the first: two items 1 and 2 give [1,2], and an empty array gives [].
                if (!std::exchange(first, false)) out += ',';
                append(out, item);
            }
            out += ']';
            return;
        }
        case boost::json::kind::object: {
            out += '{';
            bool first = true;
            for (const auto& member : value.get_object()) {
                if (!std::exchange(first, false)) out += ',';
                // A name may hold quotes or control characters, so it is escaped like any string
                // value.
                out += boost::json::serialize(boost::json::string_view(member.key()));
                out += ':';
                append(out, member.value());
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

std::string to_text(const boost::json::value& value) {
    std::string out;
    append(out, value);
    return out;
}

}  // namespace brix::json
