// Relative links with an anchor in the guides ("device.md#roles-and-stream-access") against the
// headings of the file they name: a renamed heading leaves the reader at the top of the page.
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/repository_texts.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {
namespace {

// The anchor a Markdown renderer gives a heading: lower case, punctuation dropped, blanks as
// hyphens.
std::string anchor_of(const std::string& heading) {
    // Example: "Roles & access" becomes "roles--access", since the "&" goes and the blank on each
    // side of it becomes a hyphen of its own.
    std::string anchor;
    for (const char c : heading) {
        if (c >= 'A' && c <= 'Z') {
            anchor += static_cast<char>(c - 'A' + 'a');
        } else if (c == ' ') {
            anchor += '-';
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                   static_cast<unsigned char>(c) >= 0x80) {
            // Bytes from 0x80 up belong to UTF-8 characters and are kept as they are, so such
            // letters are not lower-cased.
            anchor += c;
        }
    }
    return anchor;
}

std::set<std::string> anchors_in(const std::string& text) {
    static const std::regex heading(R"(^#{1,6} (.+)$)");
    std::set<std::string> anchors;
    std::istringstream lines(text);
    std::string line;
    bool in_fence = false;
    while (std::getline(lines, line)) {
        // Inside a code fence a shell comment such as "# install" has the shape of a heading; the
        // flag, turned over at each fence line, keeps it out of the set.
        if (line.starts_with("```")) in_fence = !in_fence;
        std::smatch match;
        if (!in_fence && std::regex_match(line, match, heading)) anchors.insert(anchor_of(match[1].str()));
    }
    return anchors;
}

TEST(LinkAnchorsDocument, EveryRelativeLinkWithAnAnchorReachesAHeading) {
    static const std::regex link(R"(\]\(([^)\s#]*)#([^)\s]+)\))");
    const std::filesystem::path source_dir(BRIX_SOURCE_DIR);
    std::vector<std::string> faults;
    int links = 0;
    for (const auto& guide : guides()) {
        for (std::sregex_iterator it(guide.text.begin(), guide.text.end(), link), end; it != end; ++it) {
            const auto target = (*it)[1].str();
            // Links to other sites and mail addresses name no file in the repository.
            if (target.find("://") != std::string::npos || target.starts_with("mailto:")) continue;
            ++links;
            // An empty target, as in "(#setup)", means the guide itself. Otherwise the target
            // starts from the guide's directory: "../README.md" in docs/api.md becomes
            // "README.md", relative to the source directory.
            const auto file = target.empty() ? guide.path : (guide.path.parent_path() / target).lexically_normal();
            const auto where = guide.path.string() + ": " + target + "#" + (*it)[2].str();
            if (!std::filesystem::is_regular_file(source_dir / file)) {
                faults.push_back(where + ": no file " + file.string());
            } else if (!anchors_in(read_file(source_dir / file)).contains((*it)[2].str())) {
                faults.push_back(where + ": no such heading in " + file.string());
            }
        }
    }
    // With no link found the loop reports no fault, so a pattern that stopped matching has to fail
    // here.
    EXPECT_GT(links, 0);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace
}  // namespace brix::test
