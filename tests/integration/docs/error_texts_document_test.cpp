// The error texts the guides quote after a status code ("404 "No matching key"") against the
// server's sources: each must be a text the server has, up to its first placeholder ("{code}" or
// "…"). A 500 quotes the one text every internal error answers, since its reason goes to the
// process log, unless the source answers that text with a 500 of its own ("500, \"text\"").
#include <algorithm>
#include <charconv>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "error/app_error.hpp"
#include "support/repository_texts.hpp"

namespace brix::test {
namespace {

struct QuotedError {
    std::string place;  // "docs/api.md:12"
    int status;
    std::string text;
};

// A status code followed by one or more quoted texts: 401 "a", "b" or "c".
std::vector<QuotedError> quoted_errors(const std::vector<RepositoryText>& texts) {
    static const std::regex after_status(R"re(\b([45][0-9][0-9]) ((?:"[^"]*"(?:, | or )?)+))re");
    static const std::regex quoted(R"re("([^"]*)")re");
    std::vector<QuotedError> errors;
    for (const auto& guide : texts) {
        std::istringstream lines(guide.text);
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number) {
            for (std::sregex_iterator it(line.begin(), line.end(), after_status), end; it != end; ++it) {
                const auto texts_part = (*it)[2].str();
                for (std::sregex_iterator q(texts_part.begin(), texts_part.end(), quoted); q != end; ++q) {
                    errors.push_back(
                        {guide.path.string() + ":" + std::to_string(number), std::stoi((*it)[1].str()), (*q)[1].str()});
                }
            }
        }
    }
    return errors;
}

void append_utf8(std::string& out, unsigned code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// The sources with their "\u2014" escapes written as the characters they stand for, as a guide
// quotes them.
std::string source_text() {
    std::string all;
    for (const auto& source : server_sources()) {
        const auto& text = source.text;
        for (std::size_t i = 0; i < text.size(); ++i) {
            unsigned code_point = 0;
            if (text.compare(i, 2, "\\u") == 0 && i + 6 <= text.size()) {
                const auto* digits = text.data() + i + 2;
                if (std::from_chars(digits, digits + 4, code_point, 16).ptr == digits + 4) {
                    append_utf8(all, code_point);
                    i += 5;
                    continue;
                }
            }
            all += text[i];
        }
        all += '\n';
    }
    return all;
}

// The text up to its first placeholder: "{name}" or an ellipsis.
std::string fixed_part(const std::string& text) {
    return text.substr(0, std::min(text.find('{'), text.find("…")));
}

TEST(ErrorTextsDocument, EveryQuotedErrorIsOneTheServerAnswers) {
    const auto errors = quoted_errors(guides());
    ASSERT_FALSE(errors.empty());
    const auto sources = source_text();
    std::vector<std::string> faults;
    for (const auto& error : errors) {
        const auto where = error.place + ": " + std::to_string(error.status) + " \"" + error.text + "\"";
        const auto fixed = fixed_part(error.text);
        if (error.status == 500 && error.text != AppError::kInternalText && !sources.contains("500, \"" + fixed)) {
            faults.push_back(where + ": an internal error answers \"" + std::string(AppError::kInternalText) + "\"");
        } else if (fixed.empty() || !sources.contains(fixed)) {
            faults.push_back(where + ": no such text in src/");
        }
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace
}  // namespace brix::test
