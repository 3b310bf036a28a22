/*
 * Fields sit in one flat list searched from the front; lookup and removal share one comparison
 * that folds only A-Z.
 */
#include "http/headers.hpp"

#include <algorithm>

namespace brix::http {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Sizes go first: std::equal is given no end for b and would read past a shorter one.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [field, value] : fields_)
        if (equal_ignoring_case(field, name)) return value;
    return std::nullopt;
}

void Headers::set(std::string_view name, std::string_view value) {
    // A replaced field moves to the end of the order.
    remove(name);
    add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
    fields_.emplace_back(name, value);
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return equal_ignoring_case(f.first, name); });
}

}  // namespace brix::http
