// The repository's guides (README.md and docs/*.md) and its server sources, read from the source
// tree, for the tests that hold what the guides say to what the server does.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brix::test {

struct RepositoryText {
    std::filesystem::path path;  // relative to the source tree, such as "docs/api.md"
    std::string text;
};

// README.md, then docs/*.md in name order.
std::vector<RepositoryText> guides();

// Every .cpp and .hpp file under src/, in path order.
std::vector<RepositoryText> server_sources();

}  // namespace brix::test
