#include "api/camera/media.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "app_log/app_logger.hpp"
#include "audit/audit_log.hpp"
#include "http/file_response.hpp"
#include "json/sorted_object.hpp"
#include "platform/path_inside.hpp"

namespace brix::api {

void validate_media_filename(std::string_view name) {
    if (!camera::is_plain_media_name(name)) throw AppError::bad_request("Invalid filename");
}

http::Response media_file_answer(const http::Request& request, const std::filesystem::path& dir,
                                 const std::filesystem::path& file, const MediaFileTexts& texts) {
    std::error_code ec;
    const auto root = std::filesystem::canonical(dir, ec);
    if (ec) throw AppError::not_found(std::string(texts.dir_missing));
    const auto resolved = std::filesystem::canonical(file, ec);
    if (ec) throw AppError::not_found(std::string(texts.file_missing));
    if (!lies_inside(resolved, root)) throw AppError::bad_request("Invalid filename");
    auto opened = http::open_file(root, resolved.lexically_relative(root));
    if (!opened) throw AppError::not_found(std::string(texts.file_missing));
    auto answer = http::file_response(request, resolved, std::move(*opened));
    if (!answer) throw AppError::not_found(std::string(texts.file_missing));
    return std::move(*answer);
}

std::string attachment_disposition(std::string_view name) {
    std::string quoted;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            quoted += '_';
        } else {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
    }
    return "attachment; filename=\"" + quoted + "\"";
}

AppError media_error(const camera::MediaError& error) {
    switch (error.fault) {
        case camera::MediaFault::kRefused:
            return AppError::bad_request(error.text);
        case camera::MediaFault::kNotFound:
            return AppError::not_found(error.text);
        case camera::MediaFault::kInProgress:
            return AppError::conflict(error.text);
        case camera::MediaFault::kFailed:
            break;
    }
    return AppError::internal(error.text);
}

http::Response prune_answer(const http::Request& request, const CameraRoutes& routes, const auth::Claims& claims,
                            std::string_view noun, std::string_view action, std::uint64_t keep,
                            const camera::PruneResult& pruned) {
    routes.app_log.log("info", "camera",
                       fmt::format("Pruned {} old {}(s); kept newest {}; freed {} bytes", pruned.deleted, noun, keep,
                                   pruned.freed_bytes));
    audit::record(routes.database, claims.username, action,
                  fmt::format("keep_newest={} deleted={}", keep, pruned.deleted), request.peer, routes.clock);
    return http::Response::json(200, json::sorted_object({
                                         {"deleted", pruned.deleted},
                                         {"freed_bytes", pruned.freed_bytes},
                                         {"kept_newest", keep},
                                     }));
}

std::uint64_t keep_newest_bound(const KeepNewestQuery& query, std::uint64_t fallback) {
    return std::clamp<std::uint64_t>(query.keep_newest.value_or(fallback), 1, 1000);
}

}  // namespace brix::api
