// Whether one path lies below a directory, compared component by component, so "/a/bc" is not
// inside "/a/b". Both are taken as given: callers resolve them first when links matter.
#pragma once

#include <filesystem>

namespace brix {

// True for a path strictly below dir (the directory itself is not inside).
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace brix
