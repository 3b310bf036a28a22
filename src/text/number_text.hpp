// Floating-point numbers as text in their shortest round-trip form, at the precision of their
// type (a single-precision 12.3 is "12.3", not the 12.300000190734863 its widening gives).
#pragma once

#include <string>

namespace brix::text {

// For JSON: whole values keep a fraction ("0.0", "5.0"), very large and very small magnitudes
// take an exponent ("1e16", "1.5e-7"); values that are not finite are written null.
std::string json_number(double value);
std::string json_number(float value);

// Plain decimal notation, never an exponent, no fraction on whole values ("0", "5", "488.2");
// "inf", "-inf" and "NaN" for values that are not finite.
std::string plain_number(double value);
std::string plain_number(float value);

}  // namespace brix::text
