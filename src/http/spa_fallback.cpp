/*
 * Reads the whole page into memory and answers it as HTML that browsers must not cache. A page
 * that cannot be read in full, or is not valid UTF-8, gives a 404 with an installation hint
 * instead.
 */
#include "http/spa_fallback.hpp"

#include <unistd.h>

#include <optional>

#include "http/file_response.hpp"
#include "text/utf8.hpp"

namespace brix::http {

namespace {

std::optional<std::string> read_whole(const std::filesystem::path& file) {
    const auto opened = open_file(file);
    if (!opened || !S_ISREG(opened->info.st_mode)) return std::nullopt;
    std::string content;
    char buffer[64 * 1024];
    ssize_t n = 0;
    while ((n = ::read(opened->descriptor->get(), buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));
    // A read that fails midway discards what was gathered, so a truncated page is never served.
    if (n < 0) return std::nullopt;
    return content;
}

}  // namespace

Response spa_fallback(const std::filesystem::path& index_html) {
    auto content = read_whole(index_html);
    if (!content || !text::is_valid_utf8(*content)) {
        Response missing(404);
        missing.body() = std::string("Zub web UI not installed. Run the installer.");
        return missing;
    }
    Response page = Response::text(200, std::move(*content), "text/html");
    page.headers().set("Cache-Control", "no-cache, no-store, must-revalidate");
    page.headers().set("Pragma", "no-cache");
    return page;
}

}  // namespace brix::http
