// The environment variables the guides name against those the server reads: a guide that names
// one the server ignores sends an operator after a setting that does nothing, and a variable
// missing from the README's table is a setting no one can find.
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/repository_texts.hpp"

namespace brix::test {
namespace {

bool is_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Every ZUB_ name in the text, each with a place it stands ("README.md:12").
void collect_names(const RepositoryText& guide, std::map<std::string, std::string>& names) {
    std::istringstream lines(guide.text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        for (auto at = line.find("ZUB_"); at != std::string::npos; at = line.find("ZUB_", at + 1)) {
            auto end = at + 4;
            while (end < line.size() && is_name_character(line[end])) ++end;
            if (end > at + 4)
                names.emplace(line.substr(at, end - at), guide.path.string() + ":" + std::to_string(number));
        }
    }
}

// The server reads a variable by its name as a whole string literal ("ZUB_PORT"); a name inside
// a longer text (a log line's hint) is no read.
std::set<std::string> names_read(const std::vector<RepositoryText>& sources) {
    std::set<std::string> names;
    for (const auto& source : sources) {
        const auto& text = source.text;
        for (auto at = text.find("\"ZUB_"); at != std::string::npos; at = text.find("\"ZUB_", at + 1)) {
            auto end = at + 5;
            while (end < text.size() && is_name_character(text[end])) ++end;
            if (end > at + 5 && end < text.size() && text[end] == '"') names.insert(text.substr(at + 1, end - at - 1));
        }
    }
    return names;
}

// The first column of the README's settings table: rows "| `ZUB_NAME` | default | meaning |".
std::set<std::string> readme_table(const RepositoryText& readme) {
    std::set<std::string> names;
    std::istringstream lines(readme.text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("| `ZUB_")) continue;
        const auto end = line.find('`', 3);
        if (end != std::string::npos) names.insert(line.substr(3, end - 3));
    }
    return names;
}

TEST(SettingsDocument, TheGuidesNameOnlyVariablesTheServerReadsAndTheReadmeTablesThemAll) {
    const auto texts = guides();
    ASSERT_EQ(texts.front().path, "README.md");
    std::map<std::string, std::string> named;
    for (const auto& guide : texts) collect_names(guide, named);
    const auto read = names_read(server_sources());
    const auto table = readme_table(texts.front());
    ASSERT_FALSE(read.empty());
    ASSERT_FALSE(table.empty());

    std::vector<std::string> faults;
    for (const auto& [name, place] : named) {
        if (!read.contains(name)) faults.push_back(place + ": " + name + " is not read by the server");
    }
    for (const auto& name : read) {
        if (!table.contains(name)) faults.push_back(name + " is read by the server but not in the README's table");
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace
}  // namespace brix::test
