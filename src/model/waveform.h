// Waveform overview of an audio file, as the analysis produces it and the
// track keeps it between analyses. The analysis fills it; the show records
// only hold it, so it lives here rather than with the analysis.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::model {

struct WaveformResult {
  // One level per block of frames_per_peak frames, scaled so the loudest
  // block is 1.0 (left as measured when every block is silent).
  std::vector<float> peaks;
  std::uint64_t frames_per_peak = 1024;
  std::uint32_t sample_rate_hz = 0;

  friend bool operator==(const WaveformResult&, const WaveformResult&) = default;
};

}  // namespace qv::model
