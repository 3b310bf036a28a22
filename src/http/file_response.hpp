// Serving one file the way a standard static-file server does: content type by extension,
// entity tag and modification time as validators, conditional requests (304, 412) and a
// single byte range (206, 416).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::http {

// A file opened for reading, with what the system says of it (it may be a directory, a FIFO or
// a device, whose descriptor then only names it: only a regular file is ever served).
struct OpenedFile {
    std::shared_ptr<FileBody::Descriptor> descriptor;
    struct stat info;
};
// The file at `relative` below `root`. A name that leads out of the root, by ".." or by a link
// on the way, opens nothing, and neither does a regular file of more than one name (a hard link
// can lead out of the root) or one of `never_opened`, which are told apart by identity before
// anything is opened. What is not a regular file is told, never opened; the open never waits.
std::optional<OpenedFile> open_file(const std::filesystem::path& root, const std::filesystem::path& relative,
                                    std::span<const std::filesystem::path> never_opened = {});
// The same, within the file's own directory.
std::optional<OpenedFile> open_file(const std::filesystem::path& file);

// The answer for the opened file, or nothing when it is not a regular file. The name gives the
// content type.
std::optional<Response> file_response(const Request& request, const std::filesystem::path& file, OpenedFile opened);
// The same for a file yet to be opened; nothing also when it cannot be opened.
std::optional<Response> file_response(const Request& request, const std::filesystem::path& file);

}  // namespace brix::http
