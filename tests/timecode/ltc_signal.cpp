#include "timecode/ltc_signal.h"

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
  tc.hours = static_cast<unsigned char>(first / (3600 * kFps));
  tc.mins = static_cast<unsigned char>(first / (60 * kFps) % 60);
  tc.secs = static_cast<unsigned char>(first / kFps % 60);
  tc.frame = static_cast<unsigned char>(first % kFps);
  ltc_encoder_set_timecode(encoder, &tc);
  std::vector<float> out;
  for (std::int64_t i = 0; i < count; ++i) {
    ltc_encoder_encode_frame(encoder);
    ltcsnd_sample_t* buffer = nullptr;
    const int n = ltc_encoder_get_bufferptr(encoder, &buffer, 1);
    for (int k = 0; k < n; ++k) out.push_back(static_cast<float>(buffer[k] - 128) / 127.0f);
    ltc_encoder_inc_timecode(encoder);
  }
  ltc_encoder_free(encoder);
  return out;
}

}  // namespace qv::timecode::testing
