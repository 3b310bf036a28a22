// The numbered schema migrations compiled into the program, one per file in src/db/migrations/.
#pragma once

#include <span>
#include <string_view>

namespace brix::db {

struct Migration {
    std::string_view name;  // file name without .sql, such as "001_init"
    int version;
    std::string_view sql;
};

// Every migration, versions ascending from 1 without gaps.
std::span<const Migration> migrations();

}  // namespace brix::db
