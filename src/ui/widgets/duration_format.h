// Length texts of the rows, editors and file information.
//
//   format_duration({90061, 0})                   // "25:01:01"
//   format_duration_compact({1, 250'000'000})     // "1.2s"
//   format_duration_compact({3600, 0})            // "1h 0m 0s"
#pragma once

#include <string>

#include "model/duration.h"
#include "model/ui_values.h"

namespace qv::ui::widgets {

// "HH:MM:SS" of the whole seconds: hours do not wrap at 24, the fraction is
// dropped (59.9 s shows 00:00:59).
using model::format_duration;

// The short form of the file information, the first that applies:
//   0            "0s"
//   under 1 s    "{:.1}s" of the seconds
//   1 h or more  "{}h {}m {}s", the fraction dropped
//   1 min or more "{}m {}s", the fraction dropped
//   a fraction   "{:.1}s" of the seconds (59.95 s gives "60.0s")
//   else         "{}s"
std::string format_duration_compact(model::Duration d);

}  // namespace qv::ui::widgets
