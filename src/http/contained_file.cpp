/*
 * Resolves a directory and a file to real paths, compares them, and only then opens the file and
 * hands its descriptor to file_response, throwing an AppError at whichever step fails.
 */
#include "http/contained_file.hpp"

#include "error/app_error.hpp"
#include "http/file_response.hpp"
#include "platform/path_inside.hpp"

namespace brix::http {

Response contained_file_answer(const Request& request, const std::filesystem::path& dir,
                               const std::filesystem::path& file, const ContainedFileTexts& texts) {
    std::error_code ec;
    const auto root = std::filesystem::canonical(dir, ec);
    if (ec) throw AppError::not_found(std::string(texts.dir_missing));
    const auto resolved = std::filesystem::canonical(file, ec);
    if (ec) throw AppError::not_found(std::string(texts.file_missing));
    if (!lies_inside(resolved, root)) throw AppError::bad_request("Invalid filename");
    auto opened = open_file(root, resolved.lexically_relative(root));
    if (!opened) throw AppError::not_found(std::string(texts.file_missing));
    auto answer = file_response(request, resolved, std::move(*opened));
    // A directory opens but yields no answer, so it ends in the same 404 as a missing file.
    if (!answer) throw AppError::not_found(std::string(texts.file_missing));
    return std::move(*answer);
}

std::string attachment_disposition(std::string_view name) {
    std::string quoted;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Where char is signed, the bytes of UTF-8 letters would be negative without the cast and
        // be replaced as control characters.
        if (byte < 0x20 || byte == 0x7F) {
            quoted += '_';
        } else {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
    }
    return "attachment; filename=\"" + quoted + "\"";
}

}  // namespace brix::http
