// Reading a request's query string into a declared record (described with BOOST_DESCRIBE_STRUCT;
// every member a std::optional of std::string or of an unsigned integer, absent when the query
// leaves it out). Names and values are percent-decoded, '+' read as a blank; a name the record
// does not declare, a name given twice, or a number that is not plain decimal (an optional '+'
// and digits) within its type's range is refused with 400 and the reader's text.
#pragma once

#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "http/request.hpp"
#include "http/response.hpp"
#include "text/strings.hpp"

namespace brix::http {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The decoded name-value pairs in their order; empty pieces ("a=1&&b=2") are skipped.
std::expected<QueryPairs, Response> query_pairs(std::string_view query);
// The refusal every reading fault answers.
Response query_error(std::string_view message);

template <class T>
std::expected<T, Response> read_query(const Request& request) {
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    auto pairs = query_pairs(request.query);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    T record{};
    for (const auto& [name, value] : *pairs) {
        bool known = false;
        std::optional<std::string> fault;
        boost::mp11::mp_for_each<Members>([&](auto d) {
            if (known || name != d.name) return;
            known = true;
            auto& member = record.*d.pointer;
            using Value = typename std::remove_reference_t<decltype(member)>::value_type;
            if (member) {
                fault = "duplicate field `" + name + "`";
            } else if constexpr (std::is_same_v<Value, std::string>) {
                member = value;
            } else {
                static_assert(std::is_unsigned_v<Value>);
                const auto number = text::parse_unsigned(value);
                if (!number || !std::in_range<Value>(*number))
                    fault = "invalid value for `" + name + "`: expected an unsigned integer of at most " +
                            std::to_string(std::numeric_limits<Value>::max());
                else
                    member = static_cast<Value>(*number);
            }
        });
        if (!known) {
            std::string expected;
            boost::mp11::mp_for_each<Members>(
                [&](auto d) { expected += (expected.empty() ? "`" : ", `") + std::string(d.name) + "`"; });
            fault = "unknown field `" + name + "`, expected one of " + expected;
        }
        if (fault) return std::unexpected(query_error(*fault));
    }
    return record;
}

}  // namespace brix::http
