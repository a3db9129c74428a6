// The limits every band leaves the EQ editor with, and the choices its
// fields offer.
//
//   clamp_bands(eq.bands);          // before each change is handed on
//   for (std::uint8_t s : slope_choices(band)) ...
//
// The design (dsp/equalizer.h) limits again on its own; these limits are what
// the project stores after an edit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/equalizer.h"

namespace qv::ui::widgets {

inline constexpr float kEqMinFreqHz = 20.0f;
inline constexpr float kEqMaxFreqHz = 20000.0f;
inline constexpr float kEqMaxGainDb = 24.0f;
inline constexpr float kEqMinQ = 0.1f;
inline constexpr float kEqMaxQ = 10.0f;
inline constexpr std::size_t kEqMaxClickBands = 8;

// Frequency to 20…20000 Hz, gain to ±24 dB, q to 0.1…10 (NaN becomes
// 1000 Hz, 0 dB and 1.0; infinities take the bound), and a slope outside
// allowed_slopes() becomes 12. The list keeps its order and length.
void clamp_bands(std::vector<model::Band>& bands);

// 12 and 24 for a Linkwitz-Riley band of any kind but Tilt; 6, 12, 18 and 24
// otherwise, also for kinds that ignore the slope.
std::span<const std::uint8_t> allowed_slopes(const model::Band& band);

// The slopes the band's field and wheel step through: 12 and 24 for a
// Linkwitz-Riley LowCut or HighCut, else 6, 12, 18 and 24.
std::span<const std::uint8_t> slope_choices(const model::Band& band);

// The frequency field's step: max(freq × 0.05, 1) rounded, halves away from
// zero (1 at 20 Hz, 2 at 30 Hz, 50 at 1 kHz).
float freq_step(float freq_hz);

// The Q a band gets when its kind field reports a choice: 1.0 for Peak and
// Notch, 0.707 for the shelves; the other kinds keep `q`.
float q_for_kind(model::BandKind kind, float q);

}  // namespace qv::ui::widgets
