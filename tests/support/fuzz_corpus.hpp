// The seed corpus of one fuzz target, for the tests that replay it in every run.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace brix::test {

// Every input of tests/fuzz/corpus/<target>, by file name.
std::map<std::string, std::string> fuzz_corpus(std::string_view target);

inline std::span<const std::uint8_t> as_fuzz_input(const std::string& input) {
    return {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()};
}

}  // namespace brix::test
