// Numbers read from device files and helper output: the whole text must be the number, with
// no blanks around it, so a stray word never passes for a reading.
#pragma once

#include <concepts>
#include <optional>
#include <string_view>

namespace brix::text {

// Decimal notation with an optional sign ("+" too), digits, an optional fraction and exponent;
// "inf", "infinity" and "nan" in any case. No hexadecimal. A value outside the type's range
// gives nothing.
template <std::floating_point T>
std::optional<T> parse_float(std::string_view text);

// Hexadecimal digits (either case) after one optional lower-case "0x" and then one optional
// "+"; nothing when the value does not fit in T.
template <std::unsigned_integral T>
std::optional<T> parse_hex(std::string_view text);

}  // namespace brix::text
