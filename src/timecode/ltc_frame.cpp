/*
 * Builds the 80-bit LTC frame for a frame count: digits go in least significant bit first, then
 * the sync word, and the polarity bit last because it depends on all the ones before it.
 */
#include "timecode/ltc_frame.h"

#include <bit>

#include "timecode/frame_count.h"

namespace qv::timecode {

namespace {

void put(LtcWord& word, int first, int count, std::int64_t value) {
  for (int i = 0; i < count; ++i) {
    if ((value >> i) & 1) word.set(first + i);
  }
}

}  // namespace

LtcWord ltc_word(model::FrameRate fps, std::int64_t frame) noexcept {
  const TimecodeLabel label = label_of(fps, frame);
  LtcWord word;
  put(word, 0, 4, label.frames % 10);
  put(word, 8, 2, label.frames / 10);
  if (model::is_drop_frame(fps)) word.set(10);
  put(word, 16, 4, label.seconds % 10);
  put(word, 24, 3, label.seconds / 10);
  put(word, 32, 4, label.minutes % 10);
  put(word, 40, 3, label.minutes / 10);
  put(word, 48, 4, label.hours % 10);
  // Label hours do not wrap at 24 but the field has two bits: 47 h gives 4 & 3 = 0 and goes out as
  // 07.
  put(word, 56, 2, (label.hours / 10) & 3);
  word.low |= kLtcSyncWord;
  const int ones = std::popcount(word.low) + std::popcount(word.high);
  if (ones % 2 != 0) word.set(fps == model::FrameRate::Fps25 ? 59 : 27);
  return word;
}

}  // namespace qv::timecode
