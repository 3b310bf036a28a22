/*
 * Turns a route pattern into a path by copying its literal text and replacing each parameter with
 * a value from a fixed table.
 */
#include "support/route_paths.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace brix::test {
namespace {

// The keys include the braces, as concrete_path() cuts them out; std::less<> allows the lookup by
// string_view.
const std::map<std::string, std::string, std::less<>> kParameterValues = {
    {"{action}", "reboot"},
    {"{filename}", "rec_20240101_000000.mkv"},
    {"{fingerprint}", "SHA256:x"},
    {"{id}", "1"},
    {"{name}", "brix"},
    {"{start_ts}", "1700000000"},
};

}  // namespace

// For "/a/{id}/b" the loop copies "/a/", looks up "{id}", and goes on from "/b", which gives
// "/a/1/b".
std::string concrete_path(std::string_view pattern) {
    std::string path;
    std::size_t at = 0;
    while (at < pattern.size()) {
        const auto open = pattern.find('{', at);
        if (open == std::string_view::npos) {
            path += pattern.substr(at);
            break;
        }
        const auto close = pattern.find('}', open);
        path += pattern.substr(at, open - at);
        const auto value = kParameterValues.find(pattern.substr(open, close - open + 1));
        EXPECT_NE(value, kParameterValues.end()) << "no value for a parameter of " << pattern;
        if (value != kParameterValues.end()) path += value->second;
        at = close + 1;
    }
    return path;
}

}  // namespace brix::test
