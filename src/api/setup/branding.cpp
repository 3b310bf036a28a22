/*
 * Serves and changes the custom logo, with the folder under the data directory as the state all
 * four routes work on. Reads look the folder up afresh at each request and need no sign-in here.
 * Upload and reset check for an administrator, then the change limiter, and only then touch the
 * folder; both log who made the change and answer with the resulting record.
 */
#include "api/setup/branding.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "app_log/app_logger.hpp"
#include "auth/request_identity.hpp"
#include "error/app_error.hpp"
#include "http/body_reader.hpp"
#include "http/file_response.hpp"
#include "json/sorted_object.hpp"
#include "services/branding/branding_info.hpp"
#include "services/branding/change_rate_limiter.hpp"
#include "services/branding/logo_installer.hpp"
#include "services/branding/logo_processor.hpp"

namespace brix::api {
namespace {

// The object keeps its keys in the order they are set here. An unknown update time is sent as
// null, so the key is present in either case.
boost::json::object to_json(const branding::BrandingInfo& info) {
    boost::json::object object;
    object["logo_url"] = info.logo_url;
    object["custom_logo"] = info.custom_logo;
    if (info.updated_at_unix) {
        object["updated_at_unix"] = *info.updated_at_unix;
    } else {
        object["updated_at_unix"] = nullptr;
    }
    object["max_upload_bytes"] = info.max_upload_bytes;
    object["max_width"] = info.max_width;
    object["max_height"] = info.max_height;
    return object;
}

// Branding answers describe files that change under the same URL: never cached.
http::Response uncached_json(int status, const boost::json::value& body) {
    auto response = http::Response::json(status, body);
    response.headers().set("Cache-Control", "no-store");
    return response;
}

// Gives the wait twice, in the body and in the header. Retry-After reads a bare number as seconds,
// so retry_after must be in seconds.
http::Response rate_limited_response(std::uint64_t retry_after) {
    auto response = uncached_json(429, json::sorted_object({
                                           {"error", boost::json::value(branding::rate_limited_message(retry_after))},
                                           {"retry_after", retry_after},
                                       }));
    response.headers().set("Retry-After", std::to_string(retry_after));
    return response;
}

std::filesystem::path branding_dir(const BrandingRoutes& routes) {
    return branding::branding_dir(routes.data_dir);
}

// The operating system's reason why the file cannot be served.
std::string open_failure(const std::filesystem::path& file) {
    // Opened again only to learn the error code; O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile by other threads.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::generic_category().message(errno);
    ::close(fd);
    // The open worked, so the file's type is taken as the reason: a directory, for one, opens
    // read-only without error.
    return "not a regular file";
}

}  // namespace

http::Response get_branding(const http::Request&, const BrandingRoutes& routes) {
    return uncached_json(200, to_json(branding::branding_info(branding_dir(routes))));
}

http::Response get_logo(const http::Request& request, const BrandingRoutes& routes) {
    const auto logo = branding::find_custom_logo(branding_dir(routes));
    // No custom logo is a 404, while a logo that was found but cannot be opened is an internal
    // error with the system's reason.
    if (!logo) throw AppError::not_found("custom logo not configured");
    auto response = http::file_response(request, *logo);
    if (!response) throw AppError::internal("open custom logo: " + open_failure(*logo));
    // Only a full or partial answer carries the file's bytes; other statuses, such as 304 or 416,
    // get no file name.
    if (response->status() == 200 || response->status() == 206) {
        response->headers().set("Content-Disposition",
                                fmt::format("inline; filename=\"{}\"", logo->filename().string()));
    }
    return std::move(*response);
}

// The order of the checks decides what counts against the limiter: an unreadable, empty or
// oversized body and a caller without the role are turned away before it is asked.
http::Response upload_logo(const http::Request& request, const BrandingRoutes& routes) {
    auto body = http::read_raw_body(request, http::kLogoBodyLimit);
    if (!body) return std::move(body.error());
    const auto claims = auth::require_admin(request);
    if (body->empty()) throw AppError::bad_request("logo upload body is empty");
    // A second, separate limit: the reader stops at kLogoBodyLimit, and this one bounds the image
    // itself, with exactly kMaxUploadBytes still accepted.
    if (body->size() > branding::kMaxUploadBytes) {
        throw AppError::bad_request(fmt::format("logo image must be <= {} bytes", branding::kMaxUploadBytes));
    }
    // Counted from here on, whatever becomes of the image.
    if (const auto wait = routes.logo_changes.check(request.peer, branding::kLogoUploadAction)) {
        return rate_limited_response(*wait);
    }

    // The span views the request body without copying it, so body must stay alive and unchanged
    // until process_logo returns.
    auto candidate =
        branding::process_logo(std::span(reinterpret_cast<const std::uint8_t*>(body->data()), body->size()));
    // A failure here is put down to the image and answered as a bad request; a failure to install
    // is the server's own and becomes an internal error.
    if (!candidate) throw AppError::bad_request(std::move(candidate.error()));
    auto installed = branding::install_logo(branding_dir(routes), *candidate, routes.clock);
    if (!installed) throw AppError::internal(std::move(installed.error()));

    routes.app_log.log(
        "info", "branding",
        fmt::format("Custom logo updated by {} ({} -> {} bytes, {}x{}, {})", claims.sub, body->size(),
                    candidate->bytes.size(), candidate->width, candidate->height, candidate->content_type));
    // Width, height, bytes and type describe the processed image, not the upload; the uploaded
    // size appears only in the log.
    return uncached_json(200, json::sorted_object({
                                  {"status", "ok"},
                                  {"logo", boost::json::value(to_json(*installed))},
                                  {"width", candidate->width},
                                  {"height", candidate->height},
                                  {"bytes", candidate->bytes.size()},
                                  {"content_type", boost::json::value(candidate->content_type)},
                                  {"compressed", candidate->compressed},
                              }));
}

http::Response reset_logo(const http::Request& request, const BrandingRoutes& routes) {
    const auto claims = auth::require_admin(request);
    // Asked before the removal, so a throttled request leaves the logo in place.
    if (const auto wait = routes.logo_changes.check(request.peer, branding::kLogoResetAction)) {
        return rate_limited_response(*wait);
    }
    auto reset = branding::remove_custom_logo(branding_dir(routes));
    if (!reset) throw AppError::internal(std::move(reset.error()));
    routes.app_log.log("info", "branding", fmt::format("Custom logo reset to default by {}", claims.sub));
    // The record after the removal, in the same form as get_branding gives.
    return uncached_json(200, to_json(*reset));
}

}  // namespace brix::api
