/*
 * Turns a migration text into single statements and runs them one after another on the caller's
 * connection. The text is first freed of line comments, then searched for refused patterns, then
 * split, and each piece is compiled, bound and stepped to its end. Stripping has to come first, so
 * that a semicolon or a refused word inside a line comment counts for nothing. The first failure
 * other than an already existing column stops the run and is returned; statements that ran before
 * it are left for the caller's transaction to undo.
 */
#include "db/migration_sql.hpp"

#include <sqlite3.h>

#include <array>
#include <memory>

#include <fmt/format.h>

#include "logger/process_log.hpp"
#include "text/strings.hpp"

namespace brix::db {
namespace {

// Transaction control belongs to the runner; triggers are not part of this schema.
constexpr std::array<std::string_view, 6> kRefusedPatterns{
    "BEGIN TRANSACTION", "BEGIN;", "COMMIT;", "SAVEPOINT ", "RELEASE ", "CREATE TRIGGER ",
};

bool is_word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Changes ASCII letters only, byte for byte, so the bytes of other characters pass unchanged and
// positions match those in the input.
std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// Both the statement's form and SQLite's message must fit, so a duplicate column in a CREATE TABLE
// is still an error. The statement has to start with ALTER TABLE, which the splitter's trimming
// makes possible, and spell out ADD COLUMN.
bool is_duplicate_column_skip(std::string_view statement, std::string_view error) {
    const std::string upper = ascii_upper(statement);
    return upper.starts_with("ALTER TABLE") && upper.find("ADD COLUMN") != std::string::npos &&
           error.find("duplicate column name") != std::string_view::npos;
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

std::expected<void, std::string> bind_parameters(sqlite3* db, sqlite3_stmt* statement,
                                                 const MigrationParameter& parameter) {
    const int count = sqlite3_bind_parameter_count(statement);
    // SQLite numbers parameters from 1 and gives a name used twice in a statement one index, so
    // its value is asked for once.
    for (int index = 1; index <= count; ++index) {
        const char* full_name = sqlite3_bind_parameter_name(statement, index);
        // A bare "?" has no name at all, and the "?5", "@x" and "$x" forms report names that start
        // with another character.
        if (full_name == nullptr || full_name[0] != ':') {
            return std::unexpected(std::string("migration statements take only named parameters (:name)"));
        }
        const std::string_view name = full_name + 1;
        if (!parameter) return std::unexpected(fmt::format("no value for migration parameter :{}", name));
        auto value = parameter(name);
        if (!value) return std::unexpected(value.error());
        // SQLITE_TRANSIENT makes SQLite take its own copy; value is gone at the end of this pass
        // of the loop, before the statement is stepped.
        if (sqlite3_bind_text(statement, index, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT) !=
            SQLITE_OK) {
            return std::unexpected(std::string(sqlite3_errmsg(db)));
        }
    }
    return {};
}

// Runs one statement (with ";" appended, as SQLite would see it in a script).
std::expected<void, std::string> execute(sqlite3* db, std::string_view statement, const MigrationParameter& parameter) {
    const std::string text = std::string(statement) + ";";
    const char* next = text.c_str();
    while (*next != '\0') {
        sqlite3_stmt* raw = nullptr;
        // On success next moves past the part just compiled, which is what brings the loop to the
        // end of the text.
        if (sqlite3_prepare_v2(db, next, -1, &raw, &next) != SQLITE_OK) {
            return std::unexpected(std::string(sqlite3_errmsg(db)));
        }
        // Owned from here on, so each return below finalizes the statement. The error text is
        // copied before that happens.
        const StatementHandle prepared(raw);
        if (!prepared) continue;  // only a comment or a lone ";"
        if (auto bound = bind_parameters(db, prepared.get(), parameter); !bound) return bound;
        // Rows are discarded, but stepping goes on to the end so that a statement which returns
        // some still runs completely.
        int step = SQLITE_ROW;
        while (step == SQLITE_ROW) step = sqlite3_step(prepared.get());
        if (step != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errmsg(db)));
    }
    return {};
}

}  // namespace

// For example, "a -- x\r\nb" becomes "a \nb\n": the comment goes with its carriage return, and the
// last line gains a line feed.
std::string strip_line_comments(std::string_view text) {
    std::string stripped;
    stripped.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        stripped.append(line.substr(0, line.find("--")));
        stripped.push_back('\n');
    }
    return stripped;
}

std::optional<std::string_view> refused_pattern(std::string_view stripped) {
    const std::string upper = ascii_upper(stripped);
    for (const std::string_view pattern : kRefusedPatterns) {
        // A match inside a longer word is passed over and the search goes on one byte later. In
        // "PRERELEASE X" the pattern "RELEASE " is found at 3, but the E before it is a word byte,
        // so it does not count.
        for (std::size_t at = upper.find(pattern); at != std::string::npos; at = upper.find(pattern, at + 1)) {
            if (at == 0 || !is_word_byte(upper[at - 1])) return pattern;
        }
    }
    return std::nullopt;
}

// The pieces are views into stripped, which must outlive them. Traced on "A 'x;y'; ; B": the
// quoted semicolon is ignored, the next one ends "A 'x;y'", the blank piece after it is dropped,
// and "B" is added after the loop.
std::vector<std::string_view> split_statements(std::string_view stripped) {
    enum class State { kNormal, kSingleQuoted, kDoubleQuoted, kBlockComment };
    std::vector<std::string_view> statements;
    const auto add = [&](std::string_view piece) {
        piece = text::trim_ascii(piece);
        if (!piece.empty()) statements.push_back(piece);
    };
    const auto next_is = [&](std::size_t i, char c) { return i + 1 < stripped.size() && stripped[i + 1] == c; };

    State state = State::kNormal;
    std::size_t start = 0;
    for (std::size_t i = 0; i < stripped.size(); ++i) {
        const char c = stripped[i];
        switch (state) {
            case State::kNormal:
                if (c == '\'') {
                    state = State::kSingleQuoted;
                } else if (c == '"') {
                    state = State::kDoubleQuoted;
                } else if (c == '/' && next_is(i, '*')) {
                    state = State::kBlockComment;
                    ++i;
                } else if (c == ';') {
                    add(stripped.substr(start, i - start));
                    start = i + 1;
                }
                break;
            case State::kSingleQuoted:
            case State::kDoubleQuoted: {
                const char quote = state == State::kSingleQuoted ? '\'' : '"';
                if (c == quote) {
                    if (next_is(i, quote)) {
                        ++i;  // a doubled quote stands for itself
                    } else {
                        state = State::kNormal;
                    }
                }
                break;
            }
            case State::kBlockComment:
                if (c == '*' && next_is(i, '/')) {
                    state = State::kNormal;
                    ++i;
                }
                break;
        }
    }
    // An unclosed quote or block comment also ends up here, as one piece running to the end of the
    // text, for SQLite to judge.
    add(stripped.substr(start));
    return statements;
}

std::expected<void, std::string> apply_migration_sql(SQLite::Database& db, std::string_view text,
                                                     const MigrationParameter& parameter) {
    static const auto log = log::target("brix_server::db");
    const std::string stripped = strip_line_comments(text);
    // Searched before the first statement runs, so a refused text has changed nothing in the
    // database.
    if (auto pattern = refused_pattern(stripped)) {
        return std::unexpected(fmt::format("invalid query: migration text contains {}", text::quoted(*pattern)));
    }
    for (const std::string_view statement : split_statements(stripped)) {
        auto done = execute(db.getHandle(), statement, parameter);
        if (done) continue;
        // A failed ALTER TABLE leaves the table as it was and the transaction open, so the
        // statements after it can still run.
        if (is_duplicate_column_skip(statement, done.error())) {
            log->info("db: migration ALTER skipped (column already exists): {}", statement);
            continue;
        }
        return done;
    }
    return {};
}

}  // namespace brix::db
