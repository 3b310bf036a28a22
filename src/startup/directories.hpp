// The data directories start-up makes sure exist.
#pragma once

#include "config/app_config.hpp"

namespace brix::startup {

// Creates the data, HLS, backups and recordings directories in that order, with their parents;
// a failure is a warning and the next directory is tried. The backups directory is made
// owner-only, also when it was there already.
void create_data_directories(const AppConfig& config);

}  // namespace brix::startup
