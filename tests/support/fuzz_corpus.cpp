/*
 * Loads a target's corpus directory into a map, whose ordering by file name keeps replays in a
 * fixed order; a missing directory throws.
 */
#include "support/fuzz_corpus.hpp"

#include <filesystem>

#include "support/temp_dir.hpp"

namespace brix::test {

std::map<std::string, std::string> fuzz_corpus(std::string_view target) {
    std::map<std::string, std::string> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(BRIX_FUZZ_CORPUS_DIR) / target))
        inputs[entry.path().filename().string()] = read_file(entry.path());
    return inputs;
}

}  // namespace brix::test
