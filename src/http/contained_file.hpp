// Handing out one file of a directory the API serves downloads from (recordings, snapshots,
// backups): the file answer confined to the directory, and the attachment header.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"

namespace brix::http {

struct ContainedFileTexts {
    std::string_view dir_missing;   // 404 when the directory cannot be resolved
    std::string_view file_missing;  // 404 when the file cannot be resolved or opened
};

// The file at `file` as a static-file answer (validators, 304, ranges), when its resolved path
// lies inside the resolved directory (else AppError 400 "Invalid filename"); links inside the
// directory that stay inside are followed. Opened beneath the directory, so a link swapped in
// between cannot lead out. Throws AppError 404 with the given texts.
Response contained_file_answer(const Request& request, const std::filesystem::path& dir,
                               const std::filesystem::path& file, const ContainedFileTexts& texts);

// `attachment; filename="<name>"`, the name's quotes and control characters made harmless.
std::string attachment_disposition(std::string_view name);

}  // namespace brix::http
