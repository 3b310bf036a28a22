# Writes a C++ source holding every src/db/migrations/NNN_name.sql as one Migration entry, in
# version order. Run at build time: cmake -DMIGRATIONS_DIR=... -DOUTPUT=... -P embed_migrations.cmake
file(GLOB sql_files "${MIGRATIONS_DIR}/*.sql")
list(SORT sql_files)

set(delimiter "brix_sql")
set(entries "")
set(count 0)
foreach(sql_file ${sql_files})
  get_filename_component(name "${sql_file}" NAME_WE)
  if(NOT name MATCHES "^([0-9]+)_[a-z0-9_]+$")
    message(FATAL_ERROR "migration file name must be NNN_name.sql: ${sql_file}")
  endif()
  # Leading zeros would make an octal literal.
  string(REGEX REPLACE "^0*([0-9])" "\\1" version "${CMAKE_MATCH_1}")
  file(READ "${sql_file}" sql)
  string(FIND "${sql}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${sql_file} contains the raw-string delimiter )${delimiter}\"")
  endif()
  string(APPEND entries "    Migration{\"${name}\", ${version}, R\"${delimiter}(${sql})${delimiter}\"},\n")
  math(EXPR count "${count} + 1")
endforeach()

set(source "// Generated at build time from src/db/migrations/*.sql; edit those files instead.
#include <array>

#include \"db/migration.hpp\"

namespace brix::db {
namespace {

constexpr std::array<Migration, ${count}> kMigrations{
${entries}};

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

}  // namespace brix::db
")

# Rewriting an unchanged file would rebuild it for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
