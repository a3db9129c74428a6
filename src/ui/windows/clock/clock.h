// The wall clock: the local time as "HH:MM:SS" (hours 00-23) in a
// "text-auto-size" element, set at mount and then once a second, counted
// from the start of its task (not aligned to the turn of the second).
//
//   fit.append(clock({}));
//
// UI thread only.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <string>

#include "ui/core/component.h"

namespace qv::ui::windows {

inline constexpr std::chrono::seconds kClockPeriod{1};

// The local time now as "%H:%M:%S".
std::string get_time();
// The local time of `t` as "%H:%M:%S"; empty when it cannot be converted.
std::string local_time_text(std::time_t t);

// Where a clock below reads the time, when provided (tests); else get_time.
struct ClockTime {
  std::function<std::string()> now;
};

struct ClockProps {
  bool operator==(const ClockProps&) const = default;
};

extern const core::FunctionComponent<ClockProps> clock;

}  // namespace qv::ui::windows
