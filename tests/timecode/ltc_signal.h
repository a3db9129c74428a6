// LTC as libltc writes and reads it: the tests that feed timecode to an
// input never hand it a signal we encoded ourselves, and the tests of what we
// send check it with a reader we did not write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::timecode::testing {

// Mono at 48 kHz, full scale, 25 fps (EBU): `count` frames from frame
// `first` (frames since 00:00:00:00).
std::vector<float> libltc_signal(std::int64_t first, std::int64_t count);

// The frames libltc reads in mono LTC at 25 fps, in order, as frame counts
// since 00:00:00:00. It is fed `frame_samples` (one frame's length) at a
// time and read after each, as its queue keeps only the last 32 frames.
std::vector<std::int64_t> libltc_frames(std::span<const float> samples, std::size_t frame_samples);

// As libltc_frames, with the samples each frame spans.
struct HeardFrame {
  std::int64_t number = 0;
  std::int64_t first_sample = 0;
  std::int64_t last_sample = 0;
};
std::vector<HeardFrame> libltc_heard(std::span<const float> samples, std::size_t frame_samples);

}  // namespace qv::timecode::testing
