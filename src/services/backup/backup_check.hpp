// Whether a staged backup copy is one the restore can take: an SQLite database of a schema
// version this build knows, with a clean quick check, no foreign-key violation, exactly the
// schema the migrations up to that version create, the live database's page size (the online
// copy into a WAL database cannot change it) and UTF-8 text. Reads the copy only; safe on any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace brix::backup {

// The copy's schema version, or the refusal's text.
std::expected<int, std::string> check_backup(const std::filesystem::path& staged, int live_page_size);

// The names of the copy's accounts whose stored hash is none this server checks a password
// against (another scheme, or a cost that would hold a check for hours): they come back without
// a usable password, and no sign-in checks one. Throws SQLite::Exception.
std::vector<std::string> accounts_without_usable_password(SQLite::Database& copy);

}  // namespace brix::backup
