// docs/api.md against the route table that build_app assembles: every route is documented once,
// with the access it declares, and the document names no route the table lacks.
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app.hpp"
#include "middleware/trusted_networks.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace brix::test {
namespace {

using RouteKey = std::string;  // "METHOD /path/{param}"

// The level is looked at first, and the stream grant counts only for a session route: kSession
// with kNone gives "session", with another grant "stream". The words are those the access pattern
// in documented_routes accepts, so both sides compare as plain strings.
std::string access_word(const http::RouteAccess& access) {
    switch (access.level) {
        case http::RouteAccess::Level::kPublic:
            return "public";
        case http::RouteAccess::Level::kAdmin:
            return "admin";
        case http::RouteAccess::Level::kSession:
            break;
    }
    return access.stream == http::StreamGrant::kNone ? "session" : "stream";
}

// Each route is a heading "### METHOD /path" followed, on the next line that is not blank, by
// "Access: WORD" (words after it may qualify the access).
std::map<RouteKey, std::string> documented_routes(const std::string& text, std::vector<std::string>& faults) {
    static const std::regex heading(R"(^### ([A-Z]+) (/\S+)$)");
    static const std::regex access(R"(^Access: (public|session|admin|stream)\b.*$)");
    std::map<RouteKey, std::string> routes;
    std::istringstream lines(text);
    std::string line;
    // The heading still waiting for its access line. While it is empty, prose is passed over;
    // while it is set, blank lines leave it set.
    std::optional<RouteKey> open;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, heading)) {
            if (open) faults.push_back(*open + ": no access line");
            open = match[1].str() + " " + match[2].str();
            // A route enters the map only with its access line, so this sees earlier sections that
            // were complete; the later section's word then replaces the first.
            if (routes.contains(*open)) faults.push_back(*open + ": documented twice");
        } else if (open && std::regex_match(line, match, access)) {
            routes[*open] = match[1].str();
            open.reset();
        } else if (open && !line.empty()) {
            faults.push_back(*open + ": the line after the heading is not its access");
            open.reset();
        }
    }
    // A heading followed by nothing but blank lines meets no later line that would report it.
    if (open) faults.push_back(*open + ": no access line");
    return routes;
}

TEST(ApiDocument, DocumentsEveryRouteWithTheAccessTheTableDeclares) {
    AppFixture fixture(false);
    const auto app = build_app(fixture.services(), middleware::TrustedNetworks::parse(""));
    std::map<RouteKey, std::string> table;
    for (const auto& route : app->router().table())
        table[std::string(route.method) + " " + std::string(route.pattern)] = access_word(route.access);

    std::vector<std::string> faults;
    const auto documented =
        documented_routes(read_file(std::filesystem::path(BRIX_SOURCE_DIR) / "docs/api.md"), faults);
    // A section that lost its access line is absent from the map, so its route is reported here
    // too, beside the parser's own fault.
    for (const auto& [route, access] : table) {
        const auto found = documented.find(route);
        if (found == documented.end())
            faults.push_back(route + ": not documented");
        else if (found->second != access)
            faults.push_back(route + ": documented as " + found->second + ", declared " + access);
    }
    for (const auto& [route, access] : documented)
        if (!table.contains(route)) faults.push_back(route + ": documented, but no such route");

    // Counts distinct pairs of method and pattern, so an empty table cannot pass and a new route
    // needs this number raised. As an EXPECT it lets the faults below still be printed.
    EXPECT_EQ(table.size(), 124U);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace
}  // namespace brix::test
