// Numbers written into inline styles and attributes: the shortest decimal
// text that reads back as the same float, never with an exponent, and without
// a fraction for whole values.
//
//   shortest_text(120.0f)   // "120"
//   shortest_text(0.5)      // "0.5"
//   shortest_text(1e-7)     // "0.0000001"
//
// Non-finite values give "NaN", "inf" or "-inf"; callers keep them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::ui::widgets {

std::string shortest_text(float value);
std::string shortest_text(double value);

// Reads a whole text as a finite decimal number ("12", "-0.5", "+3"); none
// for anything else, including "inf", "nan" and "1e999".
std::optional<double> parse_finite(std::string_view text);

// An unsigned decimal integer in the 64-bit range with an optional "+":
// digits only, nothing around them.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

bool is_ascii_digit(char c);
// `text` without ASCII white space at either end.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace qv::ui::widgets
