/*
 * Turns frame numbers into LTC samples and samples back into frame numbers, with libltc doing both
 * jobs at 25 fps. The encoding side steps one encoder through consecutive frames and copies its
 * buffer out as floats; the decoding side feeds one decoder a piece at a time and drains it before
 * the next piece. Both free their libltc object before returning, so callers hold plain vectors.
 */
#include "timecode/ltc_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <ltc.h>
}

namespace qv::timecode::testing {

std::vector<float> libltc_signal(std::int64_t first, std::int64_t count) {
  constexpr int kFps = 25;
  LTCEncoder* encoder = ltc_encoder_create(48000, kFps, LTC_TV_625_50, 0);
  ltc_encoder_set_volume(encoder, 0.0);
  SMPTETimecode tc{};
  std::strcpy(tc.timezone, "+0000");
  // Splits the count into time digits: 1234 becomes 00:00:49:09, as 1234 / 25 = 49 and 1234 % 25 =
  // 9. Hours are not wrapped at 24.
  tc.hours = static_cast<unsigned char>(first / (3600 * kFps));
  tc.mins = static_cast<unsigned char>(first / (60 * kFps) % 60);
  tc.secs = static_cast<unsigned char>(first / kFps % 60);
  tc.frame = static_cast<unsigned char>(first % kFps);
  ltc_encoder_set_timecode(encoder, &tc);
  std::vector<float> out;
  for (std::int64_t i = 0; i < count; ++i) {
    ltc_encoder_encode_frame(encoder);
    ltcsnd_sample_t* buffer = nullptr;
    // The 1 flushes the buffer, so the next frame starts at its beginning instead of being
    // appended and copied out twice.
    const int n = ltc_encoder_get_bufferptr(encoder, &buffer, 1);
    for (int k = 0; k < n; ++k) out.push_back(static_cast<float>(buffer[k] - 128) / 127.0f);
    ltc_encoder_inc_timecode(encoder);
  }
  ltc_encoder_free(encoder);
  return out;
}

std::vector<HeardFrame> libltc_heard(std::span<const float> samples, std::size_t frame_samples) {
  constexpr std::int64_t kFps = 25;
  std::vector<HeardFrame> frames;
  LTCDecoder* decoder = ltc_decoder_create(static_cast<int>(frame_samples), 32);
  if (decoder == nullptr) {
    ADD_FAILURE() << "libltc made no decoder";
    return frames;
  }
  for (std::size_t at = 0; at < samples.size(); at += frame_samples) {
    const std::size_t n = std::min(frame_samples, samples.size() - at);
    // Passing `at` as the position makes off_start and off_end count from the start of `samples`,
    // not of this piece.
    ltc_decoder_write_float(decoder, const_cast<float*>(samples.data() + at), n,
                            static_cast<ltc_off_t>(at));
    LTCFrameExt frame;
    while (ltc_decoder_read(decoder, &frame) > 0) {
      SMPTETimecode time;
      ltc_frame_to_time(&time, &frame.ltc, 0);
      frames.push_back(
          {((std::int64_t{time.hours} * 60 + time.mins) * 60 + time.secs) * kFps + time.frame,
           frame.off_start, frame.off_end});
    }
  }
  ltc_decoder_free(decoder);
  return frames;
}

std::vector<std::int64_t> libltc_frames(std::span<const float> samples, std::size_t frame_samples) {
  std::vector<std::int64_t> numbers;
  for (const HeardFrame& frame : libltc_heard(samples, frame_samples))
    numbers.push_back(frame.number);
  return numbers;
}

}  // namespace qv::timecode::testing
