// How gst-launch-1.0 reads a pipeline text, as far as a guard needs to know: the text is run as
// its white-space separated pieces, which gst-launch-1.0 joins with single blanks and lexes
// into elements, properties (blanks around "=" allowed, double quotes stripped), links with
// their caps, references to named elements and pads, and URIs, which it turns into elements of
// its own choosing. A piece that opens with "-" is one of its own options. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brix::camera {

struct LaunchToken {
    enum class Kind {
        kElement,     // text: the factory name as written
        kProperty,    // text: the name as written; value: what the element receives
        kLink,        // text: the caps between the two "!" (empty for a plain link)
        kReference,   // text: "name." or "name.pad" or ".pad"
        kUri,         // text: the URI as written
        kOption,      // text: the whole piece
        kUnexpected,  // text: the one character (a whole UTF-8 sequence) no token starts with
    };
    Kind kind;
    std::string_view text;
    std::string_view value;
};

// The pieces joined by single blanks: the text gst-launch-1.0 parses.
std::string launch_text(std::string_view text);

// The tokens of a launch text, in order, ending after the first URI, option or unexpected
// character: past one of those the text cannot be read the way gst-launch-1.0 reads it. The
// views point into the launch text.
std::vector<LaunchToken> launch_tokens(std::string_view launch);

}  // namespace brix::camera
