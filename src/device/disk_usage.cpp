#include "device/disk_usage.hpp"

#include <vector>

#include "process/exit_text.hpp"
#include "programs/df.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::device {
namespace {

bool is_field_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_field_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_field_space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::string_view last_non_blank_line(std::string_view text) {
    std::string_view last;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!text::trim(line).empty()) last = line;
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return last;
}

}  // namespace

std::expected<DiskUsage, std::string> parse_df_output(std::string_view output) {
    const std::string decoded = text::to_valid_utf8(output);
    const auto line = last_non_blank_line(decoded);
    if (line.empty()) return std::unexpected(std::string("df output empty"));
    const auto parts = fields(line);
    const auto size = parts.empty() ? std::nullopt : text::parse_unsigned(parts[0]);
    if (!size) return std::unexpected("df size unparseable: " + std::string(line));
    const auto avail = parts.size() < 2 ? std::nullopt : text::parse_unsigned(parts[1]);
    if (!avail) return std::unexpected("df avail unparseable: " + std::string(line));
    return DiskUsage{*size, *avail};
}

std::expected<DiskUsage, std::string> disk_usage(const std::filesystem::path& path) {
    const programs::Df df;
    auto result = df.size_and_avail_bytes(path);
    if (!result && result.error().code == std::errc::timed_out) return std::unexpected(df.timed_out_text());
    if (!result) return std::unexpected("df spawn: " + services::process_error_text(result.error()));
    if (!result->status.success()) {
        return std::unexpected("df exit " + std::to_string(result->status.code_or_minus_one()));
    }
    return parse_df_output(result->stdout_bytes);
}

std::expected<std::uint64_t, std::string> parse_free_mb(std::string_view output) {
    const std::string decoded = text::to_valid_utf8(output);
    const std::string_view rest(decoded);
    const auto first_end = rest.find('\n');
    if (first_end == std::string_view::npos) return std::unexpected(std::string("Failed to parse df output"));
    auto line = text::trim(rest.substr(first_end + 1, rest.find('\n', first_end + 1) - first_end - 1));
    if (!line.ends_with('M')) return std::unexpected(std::string("Failed to parse df output"));
    line.remove_suffix(1);
    const auto mib = text::parse_unsigned(line);
    if (!mib) return std::unexpected(std::string("Failed to parse df output"));
    return *mib;
}

std::expected<std::uint64_t, std::string> free_disk_mb(const std::filesystem::path& dir,
                                                       std::chrono::milliseconds limit) {
    auto result = programs::Df(limit).avail_mib(dir);
    if (!result) return std::unexpected("df failed: " + result.error().message);
    if (!result->status.success()) return std::unexpected(std::string("df command failed"));
    return parse_free_mb(result->stdout_bytes);
}

}  // namespace brix::device
