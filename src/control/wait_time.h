// Show durations as timer waits. A show file may hold absurd durations (up
// to 2^64 s); a timer deadline must not overflow, so waits are capped at
// about 31 years, which no show reaches.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "model/duration.h"
#include "runtime/timer.h"

namespace qv::control {

inline runtime::Clock::duration to_wait(model::Duration d) {
  constexpr std::uint64_t kMaxSeconds = 1'000'000'000;
  return std::chrono::seconds(std::min(d.seconds(), kMaxSeconds)) +
         std::chrono::nanoseconds(d.subsec_nanos());
}

}  // namespace qv::control
