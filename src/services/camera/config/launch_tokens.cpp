/*
 * Cuts a pipeline text into the tokens that validate_custom_pipeline judges in order. launch_text
 * first puts single spaces between the pieces of the text, which matters because the lexer knows
 * no blank but the space. launch_tokens then walks the result from left to right, and what follows
 * a name (a slash, dot or equals sign) decides its kind. A URI, an option or an unexpected
 * character ends the walk as the last token, so the list may cover just the front of the text.
 * Tokens are views into the joined text, which must outlive them.
 */
#include "services/camera/config/launch_tokens.hpp"

#include <algorithm>

#include "text/strings.hpp"

namespace brix::camera {
namespace {

using Kind = LaunchToken::Kind;

bool launch_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool launch_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool identifier_start(char c) {
    return launch_alnum(c) || c == '_';
}

bool identifier_char(char c) {
    return launch_alnum(c) || c == '_' || c == '-' || c == '%' || c == ':';
}

bool mime_char(char c) {
    return launch_alnum(c) || c == '-';
}

// Reads the text one token at a time, the way gst-launch-1.0's lexer splits it.
class LaunchLexer {
public:
    explicit LaunchLexer(std::string_view s) : s_(s) {}

    std::vector<LaunchToken> run() {
        while (true) {
            while (at_ < s_.size() && s_[at_] == ' ') ++at_;
            if (at_ >= s_.size()) return std::move(tokens_);
            if (s_[at_] == '-' && piece_starts(at_)) {
                tokens_.push_back({Kind::kOption, piece_at(at_), {}});
                return std::move(tokens_);
            }
            const auto start = at_;
            if (!next()) return std::move(tokens_);
            // A piece that starts inside a quoted value or caps is still an argument of its own.
            for (auto p = start + 1; p < at_; ++p) {
                // For queue name="a -b" the property is stored first and the option -b" after it.
                // In bitrate = -5 the -5 follows a blank and also becomes an option, while
                // bitrate=-5 stays one property.
                if (s_[p] == '-' && piece_starts(p)) {
                    tokens_.push_back({Kind::kOption, piece_at(p), {}});
                    return std::move(tokens_);
                }
            }
        }
    }

private:
    bool piece_starts(std::size_t p) const { return p == 0 || s_[p - 1] == ' '; }

    // Without a further space find gives npos, the largest size, so the minimum is then the end of
    // the text.
    std::size_t run_end(std::size_t from) const { return std::min(s_.find(' ', from), s_.size()); }

    std::string_view piece_at(std::size_t from) const { return s_.substr(from, run_end(from) - from); }

    std::size_t identifier_end(std::size_t from) const {
        while (from < s_.size() && identifier_char(s_[from])) ++from;
        return from;
    }

    bool has(std::size_t p, char c) const { return p < s_.size() && s_[p] == c; }

    // False once the token ends what can be read.
    bool stop_with(Kind kind, std::size_t from, std::size_t end) {
        // at_ stays where it is: the false return makes run() hand over the list at once, with
        // this token last.
        tokens_.push_back({kind, s_.substr(from, end - from), {}});
        return false;
    }

    bool unexpected(std::size_t p) {
        // The whole UTF-8 sequence, so the character is shown as written.
        std::size_t end = p + 1;
        while (end < s_.size() && (static_cast<unsigned char>(s_[end]) & 0xC0) == 0x80) ++end;
        return stop_with(Kind::kUnexpected, p, end);
    }

    bool uri(std::size_t from) { return stop_with(Kind::kUri, from, run_end(from)); }

    // A scheme and "://": gst-launch-1.0 makes an element for the URI.
    bool at_scheme(std::size_t p) const {
        if (p >= s_.size() || !launch_alpha(s_[p])) return false;
        auto end = p + 1;
        while (end < s_.size() && (launch_alnum(s_[end]) || s_[end] == '+' || s_[end] == '-' || s_[end] == '.')) ++end;
        return s_.substr(end).starts_with("://");
    }

    // "type/subtype" right at p.
    bool at_media_type(std::size_t p) const {
        auto end = p;
        while (end < s_.size() && mime_char(s_[end])) ++end;
        if (end == p || !has(end, '/')) return false;
        return end + 1 < s_.size() && mime_char(s_[end + 1]);
    }

    bool next() {
        const auto start = at_;
        const char c = s_[start];
        if (c == '!') return link();
        if (c == '/') return uri(start);
        if (c == '.') {
            const auto end = identifier_end(start + 1);
            if (has(end, '/')) return uri(start);
            if (end == start + 1) return unexpected(start);
            tokens_.push_back({Kind::kReference, s_.substr(start, end - start), {}});
            at_ = end;
            return true;
        }
        if (at_scheme(start)) return uri(start);
        if (!identifier_start(c)) return unexpected(start);
        const auto end = identifier_end(start);
        if (has(end, '/')) return uri(start);
        if (has(end, '.')) {
            const auto pad_end = identifier_end(end + 1);
            tokens_.push_back({Kind::kReference, s_.substr(start, pad_end - start), {}});
            at_ = pad_end;
            return true;
        }
        // Blanks may stand before the equals sign, so bitrate =5 is a property. Without an equals
        // sign they stay unread and the name is an element.
        auto eq = end;
        while (has(eq, ' ')) ++eq;
        if (has(eq, '=')) return property(start, end, eq + 1);
        tokens_.push_back({Kind::kElement, s_.substr(start, end - start), {}});
        at_ = end;
        return true;
    }

    // "!" alone, or "!" caps "!": caps run to the next "!" and never hold ";" or "\".
    bool link() {
        auto caps = at_ + 1;
        while (has(caps, ' ')) ++caps;
        if (at_media_type(caps)) {
            // "! video/x-raw,width=640 ! queue" gives one link with the caps as its text, and
            // reading goes on after the second "!". With no closing "!" the link is stored empty
            // and the caps are read next, as a URI because of their slash.
            const auto close = s_.find('!', caps);
            if (close != std::string_view::npos) {
                if (const auto bad = s_.substr(caps, close - caps).find_first_of(";\\"); bad != std::string_view::npos)
                    return unexpected(caps + bad);
                tokens_.push_back({Kind::kLink, text::trim_ascii(s_.substr(caps, close - caps)), {}});
                at_ = close + 1;
                return true;
            }
        }
        tokens_.push_back({Kind::kLink, {}, {}});
        at_ += 1;
        return true;
    }

    // The value is the longer of a double-quoted string and the run up to the next blank;
    // double quotes around the whole of it are removed. A backslash (an escape) or a
    // single-quoted value could make gst-launch-1.0 read further than this does.
    bool property(std::size_t name_start, std::size_t name_end, std::size_t after_eq) {
        auto from = after_eq;
        while (has(from, ' ')) ++from;
        // Blanks after the equals sign are skipped, so the value may be the next piece. At the end
        // of the text the equals sign itself is reported.
        if (from >= s_.size()) return unexpected(after_eq - 1);
        if (s_[from] == '\'') return unexpected(from);
        const auto run = run_end(from);
        auto end = run;
        auto scanned = run;
        if (s_[from] == '"') {
            const auto close = s_.find('"', from + 1);
            if (close != std::string_view::npos) {
                // For a="b c" the run ends after b and the closing quote wins, giving b c. For
                // a="b"c the run wins, and the quotes stay in the value because its last character
                // is not one.
                end = std::max(run, close + 1);
                scanned = std::max(run, close);
            }
        }
        if (const auto slash = s_.substr(from, scanned - from).find('\\'); slash != std::string_view::npos)
            return unexpected(from + slash);
        auto value = s_.substr(from, end - from);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        tokens_.push_back({Kind::kProperty, s_.substr(name_start, name_end - name_start), value});
        at_ = end;
        return true;
    }

    std::string_view s_;
    // Index of the next unread byte. A next() that returns true has moved it forward, which keeps
    // the loop in run() finite and bounds the stretch searched there for options.
    std::size_t at_ = 0;
    std::vector<LaunchToken> tokens_;
};

}  // namespace

std::string launch_text(std::string_view text) {
    std::string joined;
    // Quotes play no part here, so a run of blanks inside a quoted value shrinks to one space as
    // well.
    for (const auto piece : text::split_white_space(text)) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    return joined;
}

std::vector<LaunchToken> launch_tokens(std::string_view launch) {
    return LaunchLexer(launch).run();
}

}  // namespace brix::camera
