// EQ design: turns an Equalizer into a cascade of at most 16 second-order
// stages for one sample rate.
//
//   EqCoeffs block = coeffs(track.equalizer, 48000.0f);
//   filter.set_coeffs(block);  // see eq_filter.h
//
// Peaks, shelves and the notch are the Audio EQ Cookbook forms with the
// Q-based bandwidth (alpha = sin w / 2Q); cuts are bilinear Butterworth
// sections, or two identical ones in series for Linkwitz-Riley. All arithmetic
// is 32-bit float. Nothing here allocates or locks, so the mixer may design
// on the real-time thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "model/equalizer.h"

namespace qv::dsp {

// One section, already divided by its a0:
//   y = b0*x + b1*x[n-1] + b2*x[n-2] - a1*y[n-1] - a2*y[n-2]
struct EqStage {
  float b0 = 1.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;
  float a1 = 0.0f;
  float a2 = 0.0f;

  friend bool operator==(const EqStage&, const EqStage&) = default;
};

inline constexpr std::size_t kMaxEqStages = 16;

// Eight bands of at most two stages each always fit. Unused slots stay the
// identity stage, so two blocks compare slot by slot.
struct EqCoeffs {
  std::array<EqStage, kMaxEqStages> stages{};
  std::uint64_t count = 0;  // slots in use, from the first

  // Appends one stage; a full block leaves it out and returns false.
  bool push(const EqStage& stage) noexcept;

  friend bool operator==(const EqCoeffs&, const EqCoeffs&) = default;
};

enum class PassBand : std::uint8_t { low, high };

// The block for `eq` at `rate_hz`: identity when the EQ is off; otherwise the
// stages of the first eight enabled bands, in list order. A band with a NaN
// or infinite frequency, gain or q is skipped.
EqCoeffs coeffs(const model::Equalizer& eq, float rate_hz) noexcept;

// Appends the band's stages (one, or two for Tilt and some cuts). Frequency is
// limited to [20, min(0.45 fs, 20000)] Hz, q to [0.1, 10] and gain to
// [-24, 24] dB; a band with a NaN field designs nothing. Stages that find the
// block full are left out. Called on its own by the EQ editor to draw one
// band.
void push_stages(const model::Band& band, EqCoeffs& block, float rate_hz) noexcept;

// Appends a Butterworth filter of `order` (1 to 4): a first-order section
// when the order is odd, then the second-order sections from the smallest
// pole-pair Q to the largest.
void butterworth(std::uint8_t order, PassBand pass, EqCoeffs& block, float freq_hz,
                 float rate_hz) noexcept;

}  // namespace qv::dsp
