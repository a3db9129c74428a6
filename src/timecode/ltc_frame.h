// The 80-bit LTC frame as both LTC ends hold it: frame bit k (transmission
// order) at value bit 79 - k of a 64-bit low word plus a 16-bit high word,
// so a shift register that takes bits in at bit 0 shows the sync word in its
// low 16 bits once a whole frame has arrived.
#pragma once

#include <cstdint>

#include "model/frame_rate.h"

namespace qv::timecode {

// Bits 64..79, 0011 1111 1111 1101 with bit 64 first.
inline constexpr std::uint16_t kLtcSyncWord = 0x3FFD;
inline constexpr int kLtcFrameBits = 80;

struct LtcWord {
  std::uint64_t low = 0;
  std::uint16_t high = 0;

  bool bit(int k) const noexcept {
    const int v = kLtcFrameBits - 1 - k;
    return v >= 64 ? (high >> (v - 64)) & 1u : (low >> v) & 1u;
  }
  void set(int k) noexcept {
    const int v = kLtcFrameBits - 1 - k;
    if (v >= 64) {
      high = static_cast<std::uint16_t>(high | (1u << (v - 64)));
    } else {
      low |= std::uint64_t{1} << v;
    }
  }
  // Brings `one` in at value bit 0; the oldest bit falls out past bit 79.
  void shift_in(bool one) noexcept {
    high = static_cast<std::uint16_t>((high << 1) | (low >> 63));
    low = (low << 1) | (one ? 1u : 0u);
  }
  // BCD digit or field of `count` bits, least significant bit first.
  std::uint32_t field(int first, int count) const noexcept {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(bit(first + i)) << i;
    return value;
  }

  friend bool operator==(const LtcWord&, const LtcWord&) = default;
};

// The frame the encoder sends for frame count `frame` (negative reads as 0):
// time label in BCD, the drop-frame flag, zero user bits and flags, the sync
// word, and the polarity bit (27, or 59 at 25 fps) making the count of ones
// even.
LtcWord ltc_word(model::FrameRate fps, std::int64_t frame) noexcept;

}  // namespace qv::timecode
