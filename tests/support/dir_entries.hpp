// What a test arranges and reads of a directory's entries: their names, and a file's times.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brix::test {

// The entries' names in byte order; none when the directory cannot be read.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// Sets the access and modification times of the path itself (a link is not followed), failing
// the test when it cannot.
void set_mtime(const std::filesystem::path& path, std::int64_t unix_s);

}  // namespace brix::test
