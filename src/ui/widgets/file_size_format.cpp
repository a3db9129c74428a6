/*
 * Turns a byte count into display text: the first limit the count stays under picks the unit, and
 * the quotient, taken in double, goes to fixed_decimal for rounding.
 */
#include "ui/widgets/file_size_format.h"

#include "ui/widgets/fixed_decimal.h"

namespace qv::ui::widgets {

std::string format_file_size_bytes(std::uint64_t bytes) {
  constexpr std::uint64_t kKb = 1024;
  constexpr std::uint64_t kMb = kKb * 1024;
  constexpr std::uint64_t kGb = kMb * 1024;
  const auto scaled = [&](std::uint64_t unit) {
    return static_cast<double>(bytes) / static_cast<double>(unit);
  };
  if (bytes < kKb) return std::to_string(bytes) + " B";
  // The unit is picked from the unrounded count, so rounding never moves a size up a unit.
  if (bytes < kMb) return fixed_decimal(scaled(kKb), 1) + " KB";
  if (bytes < kGb) return fixed_decimal(scaled(kMb), 1) + " MB";
  return fixed_decimal(scaled(kGb), 2) + " GB";
}

}  // namespace qv::ui::widgets
