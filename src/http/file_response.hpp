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

// A file opened for reading, with what the system says of it (it may be a directory, a FIFO or
// a device: only a regular file is ever served).
struct OpenedFile {
    std::shared_ptr<FileBody::Descriptor> descriptor;
    struct stat info;
};
// The file at `relative` below `root`. A name that leads out of the root, by ".." or by a link
// on the way, opens nothing; the open never waits, so a FIFO opens at once as what it is.
std::optional<OpenedFile> open_file(const std::filesystem::path& root, const std::filesystem::path& relative);
// The same, within the file's own directory.
std::optional<OpenedFile> open_file(const std::filesystem::path& file);

// The answer for the opened file, or nothing when it is not a regular file. The name gives the
// content type.
std::optional<Response> file_response(const Request& request, const std::filesystem::path& file, OpenedFile opened);
// The same for a file yet to be opened; nothing also when it cannot be opened.
std::optional<Response> file_response(const Request& request, const std::filesystem::path& file);

}  // namespace brix::http
