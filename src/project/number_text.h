// Number texts shared by the project file and the settings file.
//
// Floats are written in the shortest decimal form that reads back to the same
// value and never with an exponent, so a person can read and edit the files:
// 1 -> "1", 0.5 -> "0.5", 1e-7 -> "0.0000001", 1e20 -> "100000000000000000000".
// Readers take the usual decimal grammar back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::project {

// Shortest round-trip text without exponent; "NaN", "inf" and "-inf" for the
// values that have no digits. -0.0 is "-0".
std::string format_float(double value);
std::string format_float(float value);

// Space, tab, line feed and carriage return removed at both ends.
std::string_view trim_blanks(std::string_view text);

// A decimal float: optional sign, digits with an optional fraction and
// exponent, or inf, infinity and NaN in any letter case. No blanks.
// Magnitudes beyond the range give the infinities, tiny ones zero.
std::optional<double> parse_f64(std::string_view text);
// Rounded once, from the decimal text to the nearest 32-bit float.
std::optional<float> parse_f32(std::string_view text);

// Decimal digits with an optional leading "+"; nothing else, no blanks.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);
// The same with an optional leading "-" as well.
std::optional<std::int64_t> parse_signed(std::string_view text, std::int64_t min, std::int64_t max);

}  // namespace qv::project
