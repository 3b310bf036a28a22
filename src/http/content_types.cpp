/*
 * Maps a file name's extension to a content type by a linear search of a fixed table. The table
 * holds lower-case keys with their dot, and the returned view points at static text, so it
 * outlives the call.
 */
#include "http/content_types.hpp"

#include <array>
#include <utility>

#include "text/strings.hpp"

namespace brix::http {

std::string_view content_type_for(const std::filesystem::path& file) {
    // The count must equal the number of rows: a larger one leaves an empty key, which would match
    // a file without an extension and give it an empty type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kTypes = {{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "text/xml; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".pdf", "application/pdf"},
        {".m3u8", "application/vnd.apple.mpegurl"},
        {".ts", "video/mp2t"},
        {".m4s", "video/iso.segment"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".mkv", "video/x-matroska"},
        {".sdp", "application/sdp"},
        {".webmanifest", "application/manifest+json"},
    }};
    // Only the last dot counts, so "a.tar.JPG" gives ".jpg"; a name such as ".html" has no
    // extension at all.
    const auto extension = text::ascii_lower(file.extension().string());
    for (const auto& [known, type] : kTypes)
        if (known == extension) return type;
    return "application/octet-stream";
}

}  // namespace brix::http
