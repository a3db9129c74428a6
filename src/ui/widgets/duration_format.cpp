/*
 * Writes a length in its largest fitting units, testing the whole seconds from zero and hours
 * downwards before it looks at the fraction.
 */
#include "ui/widgets/duration_format.h"

#include "ui/widgets/fixed_decimal.h"

namespace qv::ui::widgets {

std::string format_duration_compact(model::Duration d) {
  const std::uint64_t secs = d.seconds();
  const std::uint32_t nanos = d.subsec_nanos();
  if (secs == 0 && nanos == 0) return "0s";
  if (secs == 0) return fixed_decimal(static_cast<double>(nanos) / 1e9, 1) + "s";
  if (secs >= 3600) {
    // 3725 s gives 3725 / 3600 = 1 h, 125 / 60 = 2 m and 3725 % 60 = 5 s.
    return std::to_string(secs / 3600) + "h " + std::to_string(secs % 3600 / 60) + "m " +
           std::to_string(secs % 60) + "s";
  }
  if (secs >= 60) return std::to_string(secs / 60) + "m " + std::to_string(secs % 60) + "s";
  if (nanos != 0) return fixed_decimal(d.as_seconds_f64(), 1) + "s";
  return std::to_string(secs) + "s";
}

}  // namespace qv::ui::widgets
