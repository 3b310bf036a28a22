// Concrete paths for the route table's patterns, for the tests that walk every route.
#pragma once

#include <string>
#include <string_view>

namespace brix::test {

// The pattern with each `{name}` segment filled with a value its handler takes as well-formed, so
// a request reaches the checks after its input. A parameter without such a value fails the test.
std::string concrete_path(std::string_view pattern);

}  // namespace brix::test
