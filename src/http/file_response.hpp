// Serving one file the way a standard static-file server does: content type by extension,
// entity tag and modification time as validators, conditional requests (304, 412) and a
// single byte range (206, 416).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::http {

// A file opened for reading, with what the system says of it (it may be a directory).
struct OpenedFile {
    std::shared_ptr<FileBody::Descriptor> descriptor;
    struct stat info;
};
std::optional<OpenedFile> open_file(const std::filesystem::path& file);

// The answer for the opened file, or nothing when it is not a regular file. The name gives the
// content type.
std::optional<Response> file_response(const Request& request, const std::filesystem::path& file, OpenedFile opened);
// The same for a file yet to be opened; nothing also when it cannot be opened.
std::optional<Response> file_response(const Request& request, const std::filesystem::path& file);

}  // namespace brix::http
