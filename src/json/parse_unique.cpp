#include "json/parse_unique.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>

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

namespace {

// Follows the document as it is parsed, byte by byte, refusing a member name that repeats
// within one object and, when asked, noting where each value ends.
struct Follower {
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

    explicit Follower(ValueEnds* noted) : ends(noted) {}

    ValueEnds* ends;
    std::size_t offset = 0;
    std::vector<Level> levels;
    std::vector<std::string> paths{""};
    std::string key_buffer;
    std::string duplicate;

    // The path of the value that starts now.
    void begin_value() {
        if (!ends || levels.empty()) return;
        auto& level = levels.back();
        const std::string step = level.is_object ? level.key : std::to_string(level.next_index++);
        paths.push_back(paths.back() + "\x1f" + step);
    }
    bool end_value() {
        if (!ends) return true;
        (*ends)[paths.back()] = offset;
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

// Whether the text is one whole document without a repeated member and nothing after it, read in
// one go. Reading byte by byte (below) costs a parser step per byte, too much for the session
// token that nearly every request carries; it is kept for noting where values end and for
// placing an error on its byte.
bool whole_and_unique(std::string_view text) {
    boost::json::basic_parser<Follower> follower({}, nullptr);
    boost::system::error_code ec;
    const auto read = follower.write_some(false, text.data(), text.size(), ec);
    return !ec && read == text.size() && follower.handler().duplicate.empty();
}

}  // namespace

std::expected<boost::json::value, std::string> parse_unique(std::string_view text, ValueEnds* ends) {
    boost::system::error_code ec;
    if (ends || !whole_and_unique(text)) {
        // Byte by byte, so the follower always knows which byte an event or an error belongs to.
        boost::json::basic_parser<Follower> follower({}, ends);
        auto& seen = follower.handler();
        for (std::size_t i = 0; i < text.size() && !ec; ++i) {
            seen.offset = i + 1;
            // A byte the parser leaves unread lies after a complete value.
            if (follower.write_some(true, text.data() + i, 1, ec) == 0 && !ec)
                return std::unexpected(located(text, seen.offset, "extra data"));
        }
        if (!ec) follower.write_some(false, nullptr, 0, ec);
        if (!seen.duplicate.empty())
            return std::unexpected(located(text, seen.offset, "duplicate field `" + seen.duplicate + "`"));
        if (ec) return std::unexpected(located(text, seen.offset, ec.message()));
    }

    // The text is known good now; the value is built in one pass of the ordinary parser.
    auto value = boost::json::parse(boost::json::string_view(text.data(), text.size()), ec);
    if (ec) return std::unexpected(located(text, text.size(), ec.message()));
    return value;
}

}  // namespace brix::json
