// Statements as values: a body that throws the database's exception comes back as its message, so
// a store's functions need not each write the same catch.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <type_traits>

namespace brix::db {

// The body's result, or the message of what it threw.
template <class Fn>
auto without_throwing(Fn&& body) -> std::expected<std::invoke_result_t<Fn&>, std::string> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
            body();
            return {};
        } else {
            return body();
        }
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace brix::db
