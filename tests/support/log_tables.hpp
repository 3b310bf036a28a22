// A real SQLite file holding the application-log and audit tables exactly as the schema defines
// them, for tests that need only those two.
#pragma once

#include <filesystem>
#include <memory>

#include "db/database.hpp"

namespace brix::test {

std::shared_ptr<Database> open_log_database(const std::filesystem::path& file);

}  // namespace brix::test
