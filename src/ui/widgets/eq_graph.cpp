/*
 * Maps between frequency or gain and graph pixels, and builds the response curve as SVG path text.
 * Frequency runs logarithmically along x, and gain runs linearly with its maximum at y = 0.
 * curve_path ties the parts together: pixel to frequency, through the caller's response function,
 * then gain back to pixel.
 */
#include "ui/widgets/eq_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qv::ui::widgets {

namespace {

constexpr float kMinFreqHz = 20.0f;
constexpr float kDecades = 1000.0f;  // 20 Hz to 20 kHz
constexpr std::size_t kPathBytes = 2560;

// NaN goes to `low`.
float graph_limit(float value, float low, float high) {
  if (!(value > low)) return low;
  return value > high ? high : value;
}

}  // namespace

float EqGraph::x_of_freq(float freq_hz) const {
  // At width 900, 200 Hz lands at 300, one of three decades. Results aren't clamped, so 10 Hz
  // gives a negative x; only non-finite ones, such as from 0 Hz, go to an edge.
  const float x = width * std::log(freq_hz / kMinFreqHz) / std::log(kDecades);
  return std::isfinite(x) ? x : (freq_hz > kMinFreqHz ? width : 0.0f);
}

float EqGraph::freq_of_x(float x) const {
  // A 0 / 0 from an empty graph is NaN, which graph_limit turns into 0, so the result is 20 Hz.
  const float t = graph_limit(x / width, 0.0f, 1.0f);
  return kMinFreqHz * std::pow(kDecades, t);
}

float EqGraph::y_of_gain(float gain_db) const {
  const float g = std::isnan(gain_db) ? 0.0f : graph_limit(gain_db, -kEqGraphMaxDb, kEqGraphMaxDb);
  return height / 2.0f + height * (g / -kEqGraphMaxDb) * 0.5f;
}

float EqGraph::gain_of_y(float y) const {
  const float g = (height / 2.0f - y) / (height / 2.0f) * kEqGraphMaxDb;
  return std::isnan(g) ? 0.0f : graph_limit(g, -kEqGraphMaxDb, kEqGraphMaxDb);
}

float response_db(const dsp::EqCoeffs& block, float freq_hz) {
  const double w = 2.0 * M_PI * double{freq_hz} / double{kEqDisplayRateHz};
  const double c1 = std::cos(w);
  const double s1 = std::sin(w);
  const double c2 = std::cos(2.0 * w);
  const double s2 = std::sin(2.0 * w);
  double db = 0.0;
  for (std::size_t i = 0; i < block.count; ++i) {
    const dsp::EqStage& st = block.stages[i];
    const double b0 = st.b0, b1 = st.b1, b2 = st.b2, a1 = st.a1, a2 = st.a2;
    // Real and imaginary parts of the stage's numerator, then its denominator, on the unit circle.
    // The imaginary signs are flipped in both, which squaring cancels.
    const double nr = b0 + b1 * c1 + b2 * c2;
    const double ni = b1 * s1 + b2 * s2;
    const double dr = 1.0 + a1 * c1 + a2 * c2;
    const double di = a1 * s1 + a2 * s2;
    const double n = nr * nr + ni * ni;
    const double d = dr * dr + di * di;
    // Cascaded stages multiply, so their decibels add. The floors avoid dividing by zero and
    // log10(0), and stop a stage at -200 dB.
    db += 10.0 * std::log10(std::max(n / std::max(d, 1e-20), 1e-20));
  }
  return std::isfinite(db) ? static_cast<float>(db) : 0.0f;
}

void append_one_decimal(std::string& out, float value) {
  if (!std::isfinite(value) || std::abs(value) > 1e15f) {
    out += "0.0";
    return;
  }
  // value * 10 is exact in double (24 + 4 significant bits), so the half
  // test sees the float's own value.
  const double tenths = std::round(double{value} * 10.0);
  // The sign is taken after rounding, so -0.04 prints as 0.0, not -0.0.
  if (tenths < 0.0) out += '-';
  const auto whole = static_cast<std::uint64_t>(std::abs(tenths));
  out += std::to_string(whole / 10);
  out += '.';
  out += static_cast<char>('0' + whole % 10);
}

std::string curve_path(const std::function<float(float)>& response_db_at, float width,
                       float height) {
  const EqGraph graph{width, height};
  std::string d;
  d.reserve(kPathBytes);
  // The inclusive bound adds the end point, so the curve reaches the right edge.
  for (int i = 0; i <= kEqCurveSegments; ++i) {
    const float x = width * static_cast<float>(i) / static_cast<float>(kEqCurveSegments);
    const float y = graph.y_of_gain(response_db_at(graph.freq_of_x(x)));
    d += i == 0 ? 'M' : 'L';
    append_one_decimal(d, x);
    d += ' ';
    append_one_decimal(d, y);
  }
  return d;
}

}  // namespace qv::ui::widgets
