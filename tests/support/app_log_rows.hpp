// What the application log holds, for tests that check the rows a change wrote.
#pragma once

#include <string>
#include <vector>

#include "app_log/app_logger.hpp"
#include "db/database.hpp"

namespace brix::test {

// Every row written so far (the logger flushed first), oldest first, as "level source message".
std::vector<std::string> app_log_rows(Database& database, app_log::AppLogger& logger);

}  // namespace brix::test
