// Decoding request bodies into declared records (structs described with BOOST_DESCRIBE_STRUCT),
// strictly: every member typed exactly (no number for a string, no fraction or overflow for an
// integer), repeated members refused, unknown members refused or ignored as the caller says,
// missing members refused unless optional or given a default. Every error names its line and
// column.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include "json/parse_unique.hpp"

namespace brix::json {

enum class UnknownMembers { kRefuse, kIgnore };

namespace detail {

// Where each value of the document ends, by path ("" for the root, "\x1f"-separated members
// and indexes below it), so decode errors can point into the text.
class Positions {
public:
    // The parsed document, or the syntax / repeated-member error with its place.
    static std::expected<std::pair<boost::json::value, Positions>, std::string> parse(std::string_view text);

    std::string at(const std::string& path, std::string_view message) const;

    std::string_view text;
    ValueEnds ends;
};

std::string type_name(const boost::json::value& value);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// A record may name the members that keep their initial value when the text leaves them out:
//     static constexpr std::array<std::string_view, N> kDefaultedMembers{...};
template <class T>
bool has_default(std::string_view name) {
    if constexpr (requires { T::kDefaultedMembers; }) {
        for (const auto member : T::kDefaultedMembers)
            if (member == name) return true;
    }
    return false;
}

struct Decoder {
    const Positions& positions;
    UnknownMembers unknown;

    template <class T>
    std::optional<std::string> decode(const boost::json::value& value, const std::string& path, T& out) const {
        const auto wrong = [&](std::string_view expected) {
            return positions.at(path, "invalid type: " + type_name(value) + ", expected " + std::string(expected));
        };
        if constexpr (std::is_same_v<T, bool>) {
            if (!value.is_bool()) return wrong("a boolean");
            out = value.get_bool();
        } else if constexpr (std::is_integral_v<T>) {
            if (value.is_int64()) {
                const auto v = value.get_int64();
                if (!std::in_range<T>(v))
                    return positions.at(path, "invalid value: integer `" + std::to_string(v) + "`, out of range");
                out = static_cast<T>(v);
            } else if (value.is_uint64()) {
                const auto v = value.get_uint64();
                if (!std::in_range<T>(v))
                    return positions.at(path, "invalid value: integer `" + std::to_string(v) + "`, out of range");
                out = static_cast<T>(v);
            } else {
                return wrong("an integer");
            }
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!value.is_number()) return wrong("a number");
            // A float cannot hold every double, and a conversion out of its range is undefined.
            const auto number = value.to_number<double>();
            if (std::abs(number) > std::numeric_limits<T>::max())
                return positions.at(path, "invalid value: " + type_name(value) + ", out of range");
            out = static_cast<T>(number);
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!value.is_string()) return wrong("a string");
            out = std::string(value.get_string());
        } else if constexpr (std::is_same_v<T, boost::json::value>) {
            out = value;
        } else if constexpr (is_optional<T>::value) {
            if (value.is_null()) {
                out.reset();
                return std::nullopt;
            }
            typename T::value_type inner{};
            if (auto error = decode(value, path, inner)) return error;
            out = std::move(inner);
        } else if constexpr (is_vector<T>::value) {
            if (!value.is_array()) return wrong("a sequence");
            out.clear();
            const auto& array = value.get_array();
            for (std::size_t i = 0; i < array.size(); ++i) {
                typename T::value_type item{};
                if (auto error = decode(array[i], path + "\x1f" + std::to_string(i), item)) return error;
                out.push_back(std::move(item));
            }
        } else {
            return decode_record(value, path, out);
        }
        return std::nullopt;
    }

    template <class T>
    std::optional<std::string> decode_record(const boost::json::value& value, const std::string& path, T& out) const {
        // A record may extend a described base; the base's members come first.
        using Members =
            boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;
        if (!value.is_object()) return positions.at(path, "invalid type: " + type_name(value) + ", expected a map");
        const auto& object = value.get_object();
        // Members in the order the text gives them, so the first fault in the text is the one
        // reported; absent ones afterwards, in declaration order.
        for (const auto& member : object) {
            bool known = false;
            std::optional<std::string> error;
            boost::mp11::mp_for_each<Members>([&](auto d) {
                if (known || member.key() != d.name) return;
                known = true;
                error = decode(member.value(), path + "\x1f" + d.name, out.*d.pointer);
            });
            if (error) return error;
            if (!known && unknown == UnknownMembers::kRefuse) {
                std::string expected;
                boost::mp11::mp_for_each<Members>(
                    [&](auto d) { expected += (expected.empty() ? "`" : ", `") + std::string(d.name) + "`"; });
                return positions.at(path,
                                    "unknown field `" + std::string(member.key()) + "`, expected one of " + expected);
            }
        }
        std::optional<std::string> missing;
        boost::mp11::mp_for_each<Members>([&](auto d) {
            using Field = std::remove_reference_t<decltype(out.*d.pointer)>;
            if (missing || is_optional<Field>::value || has_default<T>(d.name) || object.contains(d.name)) return;
            missing = positions.at(path, std::string("missing field `") + d.name + "`");
        });
        return missing;
    }
};

}  // namespace detail

template <class T>
std::expected<T, std::string> read_record(std::string_view text, UnknownMembers unknown = UnknownMembers::kRefuse) {
    auto parsed = detail::Positions::parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    T record{};
    const detail::Decoder decoder{parsed->second, unknown};
    if (auto error = decoder.decode(parsed->first, "", record)) return std::unexpected(*error);
    return record;
}

}  // namespace brix::json
