/*
 * Checks that doubled slashes, dot segments, backslashes and NUL bytes make a path malformed,
 * while percent-encoded dots pass because the path is judged undecoded.
 */
#include "middleware/malformed_path.hpp"

#include <gtest/gtest.h>

namespace brix::middleware {
namespace {

TEST(MalformedPath, RefusesOnlyTheTraversalsAndBytesTheRouterMustNeverSee) {
    struct Case {
        std::string_view path;
        bool malformed;
    };
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL; a plain literal would end at "/api/x".
    static const std::string with_nul = "/api/x\0y"s;
    const Case cases[] = {
        {"/", false},      {"/api/health/", false},   {"/api/%2e%2e/x", false},
        {"/a//b", true},   {"/index.html/./x", true}, {"/api/../x", true},
        {"/api\\x", true}, {with_nul, true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_malformed_path(c.path), c.malformed) << c.path;
}

}  // namespace
}  // namespace brix::middleware
