/*
 * Finds the name by a linear search for the number, so a table may have gaps and needs no order; 5
 * in kDisablementCode gives "UNKNOWN_5".
 */
#include "services/dish/enum_names.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace brix::starlink {

std::string enum_name(EnumTable table, std::int32_t value) {
    const auto found = std::ranges::find(table, value, &EnumName::value);
    if (found != table.end()) return std::string(found->name);
    return fmt::format("UNKNOWN_{}", value);
}

}  // namespace brix::starlink
