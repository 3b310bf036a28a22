#include "services/ota/free_space.hpp"

#include "programs/df.hpp"
#include "text/strings.hpp"

namespace brix::ota {

std::optional<std::uint64_t> available_bytes(const std::filesystem::path& dir, std::chrono::milliseconds limit) {
    const auto ran = programs::Df(limit).avail_bytes(dir);
    if (!ran || !ran->status.success()) return std::nullopt;
    const auto lines = text::trimmed_lines(ran->stdout_bytes);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->empty()) continue;
        bool digits = true;
        for (const char c : *line) digits = digits && c >= '0' && c <= '9';
        if (!digits) return std::nullopt;
        return text::parse_unsigned(*line);
    }
    return std::nullopt;
}

}  // namespace brix::ota
