#include "json/record_reader.hpp"

#include <fmt/format.h>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>

#include <set>

namespace brix::json {

std::string located(std::string_view text, std::size_t offset, std::string_view message) {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace detail {

namespace {

// Follows the document as it is parsed, byte by byte, noting where each value ends and
// refusing a member name that repeats within one object.
struct PositionHandler {
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    struct Level {
        bool is_object;
        std::size_t next_index = 0;
        std::set<std::string> keys = {};
        std::string key = {};
    };

    std::size_t offset = 0;
    std::vector<Level> levels;
    std::vector<std::string> paths{""};
    std::unordered_map<std::string, std::size_t> ends;
    std::string key_buffer;
    std::string duplicate;

    // The path of the value that starts now.
    void begin_value() {
        if (levels.empty()) return;
        auto& level = levels.back();
        const std::string step = level.is_object ? level.key : std::to_string(level.next_index++);
        paths.push_back(paths.back() + "\x1f" + step);
    }
    bool end_value() {
        ends[paths.back()] = offset;
        if (!levels.empty()) paths.pop_back();
        return true;
    }
    bool scalar() {
        begin_value();
        return end_value();
    }

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_array_begin(boost::system::error_code&) {
        begin_value();
        levels.push_back({false});
        return true;
    }
    bool on_array_end(std::size_t, boost::system::error_code&) {
        levels.pop_back();
        return end_value();
    }
    bool on_object_begin(boost::system::error_code&) {
        begin_value();
        levels.push_back({true});
        return true;
    }
    bool on_object_end(std::size_t, boost::system::error_code&) {
        levels.pop_back();
        return end_value();
    }
    bool on_string_part(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_string(boost::json::string_view, std::size_t, boost::system::error_code&) { return scalar(); }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        key_buffer.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
        key_buffer.append(s.data(), s.size());
        auto& level = levels.back();
        level.key = std::move(key_buffer);
        key_buffer.clear();
        if (!level.keys.insert(level.key).second) {
            duplicate = level.key;
            ec = boost::json::error::syntax;
            return false;
        }
        return true;
    }
    bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t, boost::json::string_view, boost::system::error_code&) { return scalar(); }
    bool on_uint64(std::uint64_t, boost::json::string_view, boost::system::error_code&) { return scalar(); }
    bool on_double(double, boost::json::string_view, boost::system::error_code&) { return scalar(); }
    bool on_bool(bool, boost::system::error_code&) { return scalar(); }
    bool on_null(boost::system::error_code&) { return scalar(); }
    bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }
};

}  // namespace

std::expected<std::pair<boost::json::value, Positions>, std::string> Positions::parse(std::string_view text) {
    // Byte by byte, so the handler always knows how far into the text each event happened.
    boost::json::basic_parser<PositionHandler> follower({});
    boost::system::error_code ec;
    for (std::size_t i = 0; i < text.size() && !ec; ++i) {
        follower.handler().offset = i + 1;
        follower.write_some(true, text.data() + i, 1, ec);
    }
    if (!ec) follower.write_some(false, nullptr, 0, ec);
    if (!follower.handler().duplicate.empty())
        return std::unexpected(
            located(text, follower.handler().offset, "duplicate field `" + follower.handler().duplicate + "`"));
    if (ec) {
        // The offset of the byte that broke the document.
        return std::unexpected(located(text, follower.handler().offset, ec.message()));
    }
    Positions positions;
    positions.text = text;
    positions.ends = std::move(follower.handler().ends);
    return std::pair{boost::json::parse(text), std::move(positions)};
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
