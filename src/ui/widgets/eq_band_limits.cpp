/*
 * Brings the bands of an equalizer into the ranges the editor may store and supplies the slopes,
 * steps and Q its fields work with. Values are limited one by one, and the slope is then checked
 * against the set that fits the band's kind and cut type.
 */
#include "ui/widgets/eq_band_limits.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv::ui::widgets {

namespace {

using model::BandKind;
using model::CutType;

constexpr std::array<std::uint8_t, 2> kLinkwitzRileySlopes = {12, 24};
constexpr std::array<std::uint8_t, 4> kSlopes = {6, 12, 18, 24};
constexpr std::uint8_t kDefaultSlope = 12;

float band_limit(float value, float low, float high, float if_nan) {
  // std::clamp hands a NaN back unchanged, so it is caught first.
  if (std::isnan(value)) return if_nan;
  return std::clamp(value, low, high);
}

bool is_cut_kind(BandKind kind) {
  return kind == BandKind::LowCut || kind == BandKind::HighCut;
}

}  // namespace

std::span<const std::uint8_t> allowed_slopes(const model::Band& band) {
  // Wider than slope_choices: a Linkwitz-Riley Peak with slope 18 is set to 12 here, though the
  // field would offer it all four.
  if (band.cut == CutType::LinkwitzRiley && band.kind != BandKind::Tilt)
    return kLinkwitzRileySlopes;
  return kSlopes;
}

std::span<const std::uint8_t> slope_choices(const model::Band& band) {
  if (band.cut == CutType::LinkwitzRiley && is_cut_kind(band.kind)) return kLinkwitzRileySlopes;
  return kSlopes;
}

void clamp_bands(std::vector<model::Band>& bands) {
  for (model::Band& band : bands) {
    band.freq = band_limit(band.freq, kEqMinFreqHz, kEqMaxFreqHz, 1000.0f);
    band.gain = band_limit(band.gain, -kEqMaxGainDb, kEqMaxGainDb, 0.0f);
    band.q = band_limit(band.q, kEqMinQ, kEqMaxQ, 1.0f);
    const auto allowed = allowed_slopes(band);
    if (std::find(allowed.begin(), allowed.end(), band.slope) == allowed.end()) {
      // 12 is in both sets, so the result is allowed for either.
      band.slope = kDefaultSlope;
    }
  }
}

float freq_step(float freq_hz) {
  const float step = std::round(std::max(freq_hz * 0.05f, 1.0f));
  // NaN and infinity pass through max and round and end here as a step of 1.
  return std::isfinite(step) ? step : 1.0f;
}

float q_for_kind(BandKind kind, float q) {
  switch (kind) {
    case BandKind::Peak:
    case BandKind::Notch:
      return 1.0f;
    case BandKind::LowShelf:
    case BandKind::HighShelf:
      return 0.707f;
    case BandKind::LowCut:
    case BandKind::HighCut:
    case BandKind::Tilt:
      return q;
  }
  return q;
}

}  // namespace qv::ui::widgets
