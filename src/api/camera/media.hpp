// What the recordings and snapshots routes share: the file-name check of a URL segment, the
// media store's errors as answers, and the query and bounds of the prune routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "api/camera/routes.hpp"
#include "auth/claims.hpp"
#include "error/app_error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "services/camera/media/media_prune.hpp"
#include "services/camera/media/media_store.hpp"

namespace brix::api {

// 400 "Invalid filename" unless the name can only mean a file directly in its directory.
void validate_media_filename(std::string_view name);

// A refused name or file 400, a missing one 404, the recording in progress 409 with the store's
// text; a file-system failure is an internal error.
AppError media_error(const camera::MediaError& error);

struct KeepNewestQuery {
    std::optional<std::uint32_t> keep_newest;
};
BOOST_DESCRIBE_STRUCT(KeepNewestQuery, (), (keep_newest))

// After a prune of `noun`s ("recording", "snapshot"): the application-log line, the audit row
// `action` and the answer.
http::Response prune_answer(const http::Request& request, const CameraRoutes& routes, const auth::Claims& claims,
                            std::string_view noun, std::string_view action, std::uint64_t keep,
                            const camera::PruneResult& pruned);

// The keep count of a prune: the default when absent, at least 1, at most 1000.
std::uint64_t keep_newest_bound(const KeepNewestQuery& query, std::uint64_t fallback);

}  // namespace brix::api
