// The one translation of the camera service's refusals into answers, with a hint of what kind
// of fault the operator faces.
#pragma once

#include <string_view>

#include "error/app_error.hpp"

namespace brix::api {

// 409 for a state conflict, 507 when the storage is too full to record, 400 with "Camera hardware
// issue: " or "Pipeline error: " in front for a camera or pipeline fault, 400 with the text for a
// refused value or an unwritable recordings directory, else an internal error.
AppError map_camera_error(std::string_view text);

}  // namespace brix::api
