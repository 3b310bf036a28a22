/*
 * Collects paths under the source tree and reads the files into pairs of relative path and text.
 * Both public functions gather the paths in whatever order the directory iterators give and leave
 * the sorting to read_all().
 */
#include "support/repository_texts.hpp"

#include <algorithm>

#include "support/temp_dir.hpp"

namespace brix::test {
namespace {

const std::filesystem::path kSourceDir(BRIX_SOURCE_DIR);

std::vector<RepositoryText> read_all(std::vector<std::filesystem::path> relative_paths) {
    std::ranges::sort(relative_paths);
    std::vector<RepositoryText> texts;
    for (auto& path : relative_paths) {
        // The text is read first, because the next line moves the path away.
        auto text = read_file(kSourceDir / path);
        texts.push_back({std::move(path), std::move(text)});
    }
    return texts;
}

}  // namespace

std::vector<RepositoryText> guides() {
    std::vector<std::filesystem::path> docs;
    // This iterator does not descend, so a guide in a subdirectory of docs is left out.
    for (const auto& entry : std::filesystem::directory_iterator(kSourceDir / "docs")) {
        if (entry.path().extension() == ".md") docs.push_back(std::filesystem::relative(entry.path(), kSourceDir));
    }
    auto texts = read_all(std::move(docs));
    // Added after the sort, so it comes first whatever the other names are.
    texts.insert(texts.begin(), {"README.md", read_file(kSourceDir / "README.md")});
    return texts;
}

std::vector<RepositoryText> server_sources() {
    std::vector<std::filesystem::path> sources;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSourceDir / "src")) {
        const auto extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".cpp" || extension == ".hpp")) {
            sources.push_back(std::filesystem::relative(entry.path(), kSourceDir));
        }
    }
    return read_all(std::move(sources));
}

}  // namespace brix::test
