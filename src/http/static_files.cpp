/*
 * Turns a request path into a file below the served directory and answers with it. The path is cut
 * into decoded, checked segments, which give either a relative path or a ready 400. That path is
 * opened under the directory, and the answer is built from the file already opened. When nothing
 * opens or no answer can be built from it, the not_found handler replies.
 */
#include "http/static_files.hpp"

#include <variant>
#include <vector>

#include <fmt/format.h>

#include "http/file_response.hpp"
#include "logger/process_log.hpp"
#include "text/strings.hpp"
#include "text/utf8.hpp"

namespace brix::http {

namespace {

Response bad_request(std::string text) {
    return Response::text(400, std::move(text));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Malformed escapes stay as they are.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: for "%4" the test 0 + 2 < 2 fails and the percent
        // sign is kept. "%2F" gives 2 * 16 + 15 = 47, a slash. Decoded output is not scanned
        // again, so "%252F" becomes "%2F" and no more.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The segments below the mount, or the 400 answer that refuses the path.
std::variant<std::vector<std::string>, Response> parse_segments(std::string_view rest) {
    std::vector<std::string> segments;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto raw = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // Leading, doubled and trailing slashes leave empty pieces. Skipping them also guarantees
        // that front() and back() below have a character to look at.
        if (raw.empty()) continue;
        // Decoding comes after the split and before the checks: an escaped dot is judged like a
        // plain one, and an escaped slash stays inside its segment, where it is refused below.
        auto segment = percent_decode(raw);
        if (!text::is_valid_utf8(segment))
            return bad_request("path is not a valid UTF-8 string after percent-decoding");
        // Tested before the leading-dot rule, which would otherwise refuse it. "a/../b" leaves
        // just "b"; with no segment to drop, it is ignored.
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        if (segment.front() == '.' || segment.front() == '*')
            return bad_request(fmt::format("segment started with invalid character: ('{}')", segment.front()));
        if (segment.back() == ':' || segment.back() == '<' || segment.back() == '>')
            return bad_request(fmt::format("segment ended with invalid character: ('{}')", segment.back()));
        if (segment.find('/') != std::string::npos) return bad_request("segment contained invalid character ('/')");
        segments.push_back(std::move(segment));
    }
    return segments;
}

}  // namespace

StaticFiles::StaticFiles(Settings settings) : settings_(std::move(settings)) {
    std::error_code ec;
    if (!std::filesystem::is_directory(settings_.directory, ec)) {
        static const auto log = log::target("brix_server::http");
        log->error("Specified path is not a directory: {}", text::quoted(settings_.directory.string()));
    }
}

Response StaticFiles::operator()(Request& request) const {
    if (request.method != "GET" && request.method != "HEAD") return Response::method_not_allowed();

    // The path must start with the mount, since the prefix is cut by length alone; substr throws
    // if the path is shorter.
    auto parsed = parse_segments(std::string_view(request.path).substr(settings_.mount.size()));
    if (auto* refusal = std::get_if<Response>(&parsed)) return std::move(*refusal);
    std::filesystem::path file;
    for (const auto& segment : std::get<std::vector<std::string>>(parsed)) {
        // A NUL would cut the name short at the system call and name another file.
        if (segment.find('\0') != std::string::npos) return settings_.not_found(request);
        file /= segment;
    }

    auto opened = open_file(settings_.directory, file, settings_.never_opened);
    if (opened && S_ISDIR(opened->info.st_mode)) {
        if (!settings_.index_file) return Response::text(404, "unable to render directory without index file");
        file /= *settings_.index_file;
        opened = open_file(settings_.directory, file, settings_.never_opened);
    }
    if (opened)
        if (auto response = file_response(request, file, std::move(*opened))) return std::move(*response);
    return settings_.not_found(request);
}

}  // namespace brix::http
