// The texts a custom pipeline is refused with, written out once for the tests that expect them.
#pragma once

#include <string>
#include <string_view>

namespace brix::test {

// The name goes between the quotes unchanged, so blocked("x") has 'x' in its first sentence.
inline std::string blocked(std::string_view name) {
    return "Pipeline contains blocked element '" + std::string(name) +
           "'. Only camera source and encoding elements are allowed.";
}

// The argument is the property's name alone; an expected text with its value would not match.
inline std::string forbidden_property(std::string_view property) {
    return "Pipeline contains forbidden property '" + std::string(property) +
           "'. Custom pipelines cannot target filesystem paths or URLs.";
}

inline std::string uri(std::string_view token) {
    return "Pipeline contains a URI '" + std::string(token) + "'. Only pipeline elements are allowed.";
}

// Unlike the other texts, this one has no quotes and no closing full stop: ";" gives "Pipeline
// contains forbidden character: ;".
inline std::string character(std::string_view c) {
    return "Pipeline contains forbidden character: " + std::string(c);
}

inline std::string tcp_transport(std::string_view key) {
    return "Pipeline contains forbidden TCP transport property '" + std::string(key) +
           "'. Camera video must use UDP-family transports only.";
}

// The second sentence is the same as in uri(), so only the first tells the two refusals apart.
inline std::string option(std::string_view token) {
    return "Pipeline contains a command-line option '" + std::string(token) + "'. Only pipeline elements are allowed.";
}

}  // namespace brix::test
