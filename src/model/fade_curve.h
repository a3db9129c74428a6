// Fade shapes shared by the mixer's per-frame gain and the offline bounce.
// Both must produce the same samples, so the arithmetic is pinned to 32-bit
// floats here and nowhere else. Safe on the audio thread: no allocation.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qv::model {

enum class FadeCurve : std::uint8_t { EqualPower, Linear, Exponential, SCurve };

// Gain for fade progress x: 0 at the fade's start, 1 at its end. A fade-out
// passes the remaining part of the fade, so one formula serves both
// directions. x is clamped to [0, 1].
inline float fade_gain(FadeCurve curve, float x) noexcept {
  x = std::clamp(x, 0.0f, 1.0f);
  switch (curve) {
    case FadeCurve::EqualPower:
      return std::sqrt(x);
    case FadeCurve::Linear:
      return x;
    case FadeCurve::Exponential:
      // -60 dB floor, shifted and scaled so the curve meets 0 and 1 exactly.
      return (std::pow(0.001f, 1.0f - x) - 0.001f) / 0.999f;
    case FadeCurve::SCurve:
      return x * x * (3.0f - (x + x));
  }
  return x;
}

}  // namespace qv::model
