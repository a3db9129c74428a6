/*
 * Picks the configuration a device runs in by giving each usable range a key and keeping the
 * greatest. The rate for a range is settled first, because two parts of its key, the 44100 test
 * and the rate score, are computed from it. Nothing is kept between calls.
 */
#include "output/config_choice.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace qv::output {

namespace {
constexpr std::uint32_t kCdRateHz = 44100;
}

std::uint32_t best_rate_in_range(std::uint32_t preferred_hz, std::uint32_t min_hz,
                                 std::uint32_t max_hz) {
  if (min_hz <= preferred_hz && preferred_hz <= max_hz) return preferred_hz;
  // The floor never passes max_hz, as std::clamp requires, because 44100 raises it only when
  // max_hz reaches that. With 96000 preferred and 8000 to 48000 offered, the floor is 44100 and k
  // = 2 returns 48000.
  const std::uint32_t floor_hz = max_hz >= kCdRateHz ? std::max(min_hz, kCdRateHz) : min_hz;
  const std::uint32_t fallback = std::clamp(preferred_hz, floor_hz, max_hz);
  auto fits = [&](std::uint64_t hz) { return hz >= floor_hz && hz <= max_hz; };
  for (std::uint32_t k = 2; k <= 32; ++k) {
    if (preferred_hz % k == 0 && fits(preferred_hz / k)) return preferred_hz / k;
    // Widened to 64 bits, since up to 32 times the preferred rate can overflow 32.
    const std::uint64_t multiple = std::uint64_t{preferred_hz} * k;
    if (fits(multiple)) return static_cast<std::uint32_t>(multiple);
  }
  return fallback;
}

std::uint32_t rate_score(std::uint32_t a_hz, std::uint32_t b_hz) {
  if (a_hz == b_hz) return std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t lo = std::min(a_hz, b_hz);
  const std::uint32_t hi = std::max(a_hz, b_hz);
  // 48000 against 96000 has ratio 2 and scores 98; 44100 against 48000 leaves a remainder and
  // scores 0.
  if (hi % lo != 0) return 0;
  const std::uint32_t ratio = hi / lo;
  return ratio > 100 ? 0 : 100 - ratio;
}

std::uint8_t format_rank(DeviceSampleType type) {
  switch (type) {
    case DeviceSampleType::f32:
      return 10;
    case DeviceSampleType::i32:
      return 9;
    case DeviceSampleType::i24:
      return 8;
    case DeviceSampleType::i16:
      return 7;
    case DeviceSampleType::f64:
      return 6;
    case DeviceSampleType::i64:
      return 5;
    case DeviceSampleType::u32:
      return 4;
    case DeviceSampleType::u16:
    case DeviceSampleType::u24:
      return 3;
    case DeviceSampleType::u64:
      return 2;
    case DeviceSampleType::i8:
    case DeviceSampleType::u8:
      return 1;
  }
  return 0;
}

std::optional<ConfigChoice> choose_config(std::span<const platform::audio::ConfigRange> ranges,
                                          std::uint32_t preferred_hz) {
  using Key = std::tuple<bool, std::uint8_t, std::uint32_t, std::uint16_t>;
  std::optional<ConfigChoice> best;
  Key best_key{};
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto& r = ranges[i];
    // A minimum of at least 1 also keeps the chosen rate above 0, which rate_score needs for its
    // modulo.
    if (r.min_rate_hz == 0 || r.min_rate_hz > r.max_rate_hz) continue;
    const std::uint32_t chosen = best_rate_in_range(preferred_hz, r.min_rate_hz, r.max_rate_hz);
    const Key key{chosen >= kCdRateHz, format_rank(r.type), rate_score(chosen, preferred_hz),
                  r.channels};
    // Greater-or-equal: among equal keys the range listed last wins.
    if (!best || key >= best_key) {
      best = ConfigChoice{i, chosen};
      best_key = key;
    }
  }
  return best;
}

}  // namespace qv::output
