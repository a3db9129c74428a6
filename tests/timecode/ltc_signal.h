// LTC as libltc writes it, for the tests that feed timecode to an input:
// the reader under test never sees a signal we encoded ourselves.
#pragma once

#include <cstdint>
#include <vector>

namespace qv::timecode::testing {

// Mono at 48 kHz, full scale, 25 fps (EBU): `count` frames from frame
// `first` (frames since 00:00:00:00).
std::vector<float> libltc_signal(std::int64_t first, std::int64_t count);

}  // namespace qv::timecode::testing
