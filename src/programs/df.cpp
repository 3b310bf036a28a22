/*
 * Runs df for one path and turns its text into two byte counts. Df::usage sorts what can go wrong
 * by stage: no finished run, then a bad exit status, then output without figures. parse_df_output
 * does the reading on its own, working with views into a decoded copy of the output.
 */
#include "programs/df.hpp"

#include <vector>

#include "process/exit_text.hpp"
#include "programs/program_run.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::programs {
namespace {

constexpr const char* kDf = "df";

bool is_field_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Runs of blanks count as one separator, so no field is empty: "  500   20 " gives "500" and "20".
// The views point into the caller's text.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_field_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_field_space(line[i])) ++i;
        // Trailing blanks leave start at the end of the line, with nothing to add.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Skips df's heading because the figures come after it. An empty result means that no line held
// anything but blanks.
std::string_view last_non_blank_line(std::string_view text) {
    std::string_view last;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!text::trim(line).empty()) last = line;
        // Without a line break substr took the whole rest, so an unterminated last line has been
        // considered too.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return last;
}

std::unexpected<DfFailure> failed(DfFailure::Kind kind, std::string text, std::string run_error = {}) {
    return std::unexpected(DfFailure{kind, std::move(text), std::move(run_error)});
}

}  // namespace

std::expected<DiskUsage, std::string> parse_df_output(std::string_view output) {
    // Has to outlive line and parts, which are views into it; the error texts copy the line for
    // the same reason.
    const std::string decoded = text::to_valid_utf8(output);
    const auto line = last_non_blank_line(decoded);
    if (line.empty()) return std::unexpected(std::string("df output empty"));
    const auto parts = fields(line);
    const auto size = parts.empty() ? std::nullopt : text::parse_unsigned(parts[0]);
    if (!size) return std::unexpected("df size unparseable: " + std::string(line));
    // A line with a single number, such as "500", passes the size and fails here.
    const auto avail = parts.size() < 2 ? std::nullopt : text::parse_unsigned(parts[1]);
    if (!avail) return std::unexpected("df avail unparseable: " + std::string(line));
    return DiskUsage{*size, *avail};
}

std::expected<DiskUsage, DfFailure> Df::usage(const std::filesystem::path& path) const {
    const auto ran = run_program(kDf, {"-B1", "--output=size,avail", path.string()}, limit_);
    // Tested before the general failure, which would otherwise report a timeout as "df spawn".
    if (!ran && ran.error().code == std::errc::timed_out) {
        return failed(DfFailure::Kind::kNotRun,
                      services::timed_out_text(kDf, std::chrono::duration_cast<std::chrono::seconds>(limit_)),
                      ran.error().message);
    }
    if (!ran) {
        return failed(DfFailure::Kind::kNotRun, "df spawn: " + services::process_error_text(ran.error()),
                      ran.error().message);
    }
    // A df ended by a signal has no exit code and is reported as "df exit -1".
    if (!ran->status.success()) {
        return failed(DfFailure::Kind::kExit, "df exit " + std::to_string(ran->status.code_or_minus_one()));
    }
    auto parsed = parse_df_output(ran->stdout_bytes);
    if (!parsed) return failed(DfFailure::Kind::kUnparseable, std::move(parsed.error()));
    return *parsed;
}

}  // namespace brix::programs
