// The EQ editor's arithmetic: where a frequency and a gain lie in the graph,
// the response of a coefficient block, and the curve outline as SVG path
// text. Pure functions of their arguments, all in single precision like the
// drawing.
//
// Frequencies run logarithmically from 20 Hz at x = 0 to 20 kHz at x = W;
// gains from +18 dB at the top (y = 0) to -18 dB at the bottom (y = H).
//
//   const EqGraph graph{width, height};
//   const dsp::EqCoeffs block = dsp::coeffs(eq, kEqDisplayRateHz);
//   std::string d = curve_path([&](float f) { return response_db(block, f); }, width, height);
//
// NaN and infinite inputs still give finite positions, so no path text ever
// reads "nan".
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "dsp/equalizer.h"

namespace qv::ui::widgets {

// The display draws every EQ at this rate, whatever the device's.
inline constexpr float kEqDisplayRateHz = 48000.0f;
inline constexpr float kEqGraphMaxDb = 18.0f;
inline constexpr int kEqCurveSegments = 160;  // 161 points

struct EqGraph {
  float width = 0.0f;
  float height = 0.0f;

  float x_of_freq(float freq_hz) const;
  // 20 Hz left of the graph, 20 kHz right of it.
  float freq_of_x(float x) const;
  // Gains beyond ±18 dB sit on the edge.
  float y_of_gain(float gain_db) const;
  // Limited to ±18 dB: the mouse never sets more, the fields allow ±24.
  float gain_of_y(float y) const;
};

// Gain of the block's stages at `freq_hz` (at kEqDisplayRateHz), each stage's
// power ratio floored at 1e-20. Evaluated in double so that deep cuts near
// 20 Hz do not drown in rounding; 0 dB for a block without stages.
float response_db(const dsp::EqCoeffs& block, float freq_hz);

// "M x y" then "L x y" for 161 points across the width, each number with
// one decimal, halves away from zero.
std::string curve_path(const std::function<float(float)>& response_db_at, float width,
                       float height);

// Appends `value` with exactly one decimal, an exact half rounded away from
// zero (6.25 gives "6.3"); a non-finite value gives "0.0".
void append_one_decimal(std::string& out, float value);

struct EqGridLine {
  float at;                // Hz for the frequency grid, dB for the gain grid
  std::string_view label;  // shown beside the line
};
inline constexpr std::array<EqGridLine, 10> kEqFrequencyGrid = {{{20.0f, "20"},
                                                                 {50.0f, "50"},
                                                                 {100.0f, "100"},
                                                                 {200.0f, "200"},
                                                                 {500.0f, "500"},
                                                                 {1000.0f, "1k"},
                                                                 {2000.0f, "2k"},
                                                                 {5000.0f, "5k"},
                                                                 {10000.0f, "10k"},
                                                                 {20000.0f, "20k"}}};
inline constexpr std::array<EqGridLine, 5> kEqGainGrid = {
    {{-12.0f, "-12"}, {-6.0f, "-6"}, {0.0f, "+0"}, {6.0f, "+6"}, {12.0f, "+12"}}};

}  // namespace qv::ui::widgets
