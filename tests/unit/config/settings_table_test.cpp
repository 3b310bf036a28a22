// The README's "Settings" table names every ZUB_* environment variable the server reads, and
// nothing else: the names are those that stand alone as string literals in the sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support/temp_dir.hpp"

namespace brix {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = BRIX_SOURCE_DIR;

// Gathers the variable names from the .cpp and .hpp files below src; the set folds repeated uses
// into one.
std::set<std::string> names_read_by_the_code() {
    // The closing quote must follow the name directly, so a message that merely begins with a
    // variable name does not count as a read.
    static const std::regex literal(R"re("(ZUB_[A-Z0-9_]+)")re");
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / "src")) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        const auto text = test::read_file(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) names.insert((*it)[1]);
    }
    return names;
}

struct SettingsRow {
    std::string name;
    std::string default_value;
    std::string meaning;
};

// The rows of the table in the section "## Settings", up to the next section.
std::vector<SettingsRow> settings_rows() {
    const auto readme = test::read_file(kSource / "README.md");
    const auto start = readme.find("\n## Settings\n");
    if (start == std::string::npos) return {};
    // The search starts one past the newline before the heading, or it would find the Settings
    // heading itself.
    const auto end = readme.find("\n## ", start + 1);
    const auto section = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The newline is matched in front of a row and not behind it, which leaves the next row its
    // own. The table's header and divider lines have no ZUB_ name in backquotes and are passed
    // over. Cells may be empty here, so that the test can name the row at fault.
    static const std::regex row(R"(\n\| `(ZUB_[A-Z0-9_]+)` \| ([^|\n]*) \| ([^|\n]*) \|)");
    std::vector<SettingsRow> rows;
    for (std::sregex_iterator it(section.begin(), section.end(), row), last; it != last; ++it)
        rows.push_back({(*it)[1], (*it)[2], (*it)[3]});
    return rows;
}

TEST(SettingsTable, NamesEveryVariableTheCodeReadsOnceWithItsDefaultAndMeaning) {
    const auto rows = settings_rows();
    ASSERT_FALSE(rows.empty()) << "README.md has no Settings table";
    std::set<std::string> documented;
    for (const auto& row : rows) {
        // insert reports false in second when the name was already there.
        EXPECT_TRUE(documented.insert(row.name).second) << row.name << " is listed twice";
        EXPECT_FALSE(row.default_value.empty()) << row.name << " has no default";
        EXPECT_FALSE(row.meaning.empty()) << row.name << " has no meaning";
    }
    const auto read = names_read_by_the_code();
    // Compared in both directions, so an undocumented variable and a stale row each fail under
    // their own name.
    for (const auto& name : read) EXPECT_TRUE(documented.contains(name)) << name << " is read but not in README.md";
    for (const auto& name : documented) EXPECT_TRUE(read.contains(name)) << name << " is in README.md but not read";
}

}  // namespace
}  // namespace brix
