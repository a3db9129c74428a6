/*
 * Formats a double with a given number of decimals through std::to_chars, which ignores the
 * locale.
 */
#include "ui/widgets/fixed_decimal.h"

#include <array>
#include <charconv>
#include <cmath>

namespace qv::ui::widgets {

std::string fixed_decimal(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The largest double has 309 integer digits.
  std::array<char, 330> buffer{};
  // 309 integer digits, a sign, the point and 17 decimals make 328 characters, so the text fits
  // and the error code is not read.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace qv::ui::widgets
