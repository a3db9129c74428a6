// Which of a device's output configurations an output runs in, and at which
// rate. Ranges are ranked by, in order: a chosen rate of at least 44100 Hz,
// the sample type's rank, how well the chosen rate relates to the preferred
// one, and the channel count. Equal keys go to the range listed last.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/audio/audio_host.h"

namespace qv::output {

using DeviceSampleType = platform::audio::SampleType;

// The rate to run a range at: the preferred rate when it lies inside,
// otherwise the first of preferred / k and preferred × k (k = 2…32, divisor
// first) inside [floor, max], where the floor is max(min, 44100) for ranges
// reaching 44100; otherwise the preferred rate clamped to [floor, max].
// Needs 1 ≤ min ≤ max.
std::uint32_t best_rate_in_range(std::uint32_t preferred_hz, std::uint32_t min_hz,
                                 std::uint32_t max_hz);

// Largest u32 for equal rates; 100 − hi/lo when hi is a whole multiple of lo
// (0 beyond 100); otherwise 0. Needs both rates ≥ 1.
std::uint32_t rate_score(std::uint32_t a_hz, std::uint32_t b_hz);

// F32 10, I32 9, I24 8, I16 7, F64 6, I64 5, U32 4, U16 and U24 3, U64 2,
// I8 and U8 1.
std::uint8_t format_rank(DeviceSampleType type);

struct ConfigChoice {
  std::size_t index = 0;  // into the ranges as listed
  std::uint32_t rate_hz = 0;
};

// The best range for `preferred_hz` (at least 1). Ranges with a minimum rate
// of 0 or a minimum above their maximum are not considered; none when no
// range is left.
std::optional<ConfigChoice> choose_config(std::span<const platform::audio::ConfigRange> ranges,
                                          std::uint32_t preferred_hz);

}  // namespace qv::output
