/*
 * Turns pointer, wheel and strip events into edited copies of an EQ. Single-band edits run through
 * with_band_edit, which copies the EQ, changes one band and clamps the whole list. EqPointerState
 * links the gestures: press_graph or press_handle sets the drag_band that drag_to needs, and wheel
 * acts on the selected band and stores its partial slope steps there. Text fields are parsed
 * first, so text that doesn't parse yields no edit.
 */
#include "ui/widgets/eq_edits.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/widgets/eq_band_limits.h"
#include "ui/widgets/eq_opener.h"
#include "ui/widgets/number_text.h"

namespace qv::ui::widgets {

namespace {

using model::Band;
using model::BandKind;
using model::CutType;
using model::Equalizer;

constexpr double kSlopeStepPx = 60.0;
constexpr double kLinePx = 20.0;
constexpr double kPagePx = 100.0;

Equalizer clamped_eq(Equalizer eq) {
  clamp_bands(eq.bands);
  return eq;
}

// The edit applied to band `index` when it exists, then clamped.
template <class F>
Equalizer with_band_edit(const Equalizer& eq, std::size_t index, F change) {
  Equalizer next = eq;
  // A stale index skips only the change; the clamping below still covers the whole list, not just
  // the edited band.
  if (index < next.bands.size()) change(next.bands[index]);
  return clamped_eq(std::move(next));
}

// A field's number as a float inside the band limits; NaN stays NaN for
// clamp_bands to settle.
float in_range(double value, float low, float high) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  // Clamping happens while the value is still a double, because converting something like 1e300 to
  // float first would be undefined.
  return static_cast<float>(std::clamp(value, double{low}, double{high}));
}

// The position in `names` becomes the enumerator's value, so the array must follow the enum's
// numeric order from 0 without gaps. The match is exact, including case.
template <class Enum, std::size_t N>
std::optional<Enum> enum_named(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

// Tilt isn't listed: the wheel sets its slope as for cuts, yet a vertical drag still changes its
// gain.
bool gain_is_ignored(BandKind kind) {
  return kind == BandKind::LowCut || kind == BandKind::HighCut || kind == BandKind::Notch;
}

std::optional<Equalizer> press_graph(const Equalizer& eq, const EqGraph& graph, float x, float y,
                                     EqPointerState& state) {
  if (eq.bands.size() >= kEqMaxClickBands) {
    state.selected.reset();
    return std::nullopt;
  }
  Equalizer next = eq;
  next.bands.push_back(Band{.kind = BandKind::Peak,
                            .freq = graph.freq_of_x(x),
                            .gain = graph.gain_of_y(y),
                            .q = 1.0f,
                            .enabled = true,
                            .cut = CutType::Butterworth,
                            .slope = 12});
  // The new band is last, so with three bands already there both indexes become 3 and the next
  // drag_to moves this band.
  state.selected = next.bands.size() - 1;
  state.drag_band = state.selected;
  return clamped_eq(std::move(next));
}

void press_handle(std::size_t index, EqPointerState& state) {
  state.selected = index;
  state.drag_band = index;
}

std::optional<Equalizer> drag_to(const Equalizer& eq, const EqGraph& graph, float x, float y,
                                 const EqPointerState& state) {
  if (!state.drag_band || *state.drag_band >= eq.bands.size()) return std::nullopt;
  return with_band_edit(eq, *state.drag_band, [&](Band& band) {
    band.freq = graph.freq_of_x(x);
    if (!gain_is_ignored(band.kind)) band.gain = graph.gain_of_y(y);
  });
}

Equalizer remove_band(const Equalizer& eq, std::size_t index) {
  Equalizer next = eq;
  if (index < next.bands.size()) {
    next.bands.erase(next.bands.begin() + static_cast<std::ptrdiff_t>(index));
  }
  return clamped_eq(std::move(next));
}

std::optional<Equalizer> wheel(const Equalizer& eq, double delta_y, WheelMode mode,
                               EqPointerState& state) {
  if (!state.selected) return std::nullopt;
  double delta = delta_y;
  if (mode == WheelMode::lines) delta *= kLinePx;
  if (mode == WheelMode::pages) delta *= kPagePx;
  // Checked after scaling, which can itself overflow. A NaN total would fail the `<` test further
  // down and count as a slope step.
  if (!std::isfinite(delta)) return std::nullopt;
  const std::size_t index = *state.selected;
  if (index >= eq.bands.size()) return std::nullopt;
  const Band& band = eq.bands[index];
  switch (band.kind) {
    case BandKind::Peak:
    case BandKind::LowShelf:
    case BandKind::HighShelf:
    case BandKind::Notch:
      return with_band_edit(eq, index, [&](Band& b) {
        // Q changes by a ratio, 2% per 4 px: a delta of -100 multiplies it by 1.02^25, about 1.64,
        // and +100 undoes that unless a limit was hit.
        const double q = double{b.q} * std::pow(1.02, -delta / 4.0);
        b.q = static_cast<float>(std::clamp(q, double{kEqMinQ}, double{kEqMaxQ}));
      });
    case BandKind::LowCut:
    case BandKind::HighCut:
    case BandKind::Tilt:
      break;
  }
  // Opposite movements cancel: 40 px then -30 px leaves 10 and no step. Three lines in one event
  // make exactly 60, which does step.
  const double total = state.slope_wheel_accumulator + delta;
  if (std::abs(total) < kSlopeStepPx) {
    state.slope_wheel_accumulator = total;
    return std::nullopt;
  }
  // The remainder is dropped, so a single 150 px event moves one step, not two.
  state.slope_wheel_accumulator = 0.0;
  const auto options = slope_choices(band);
  const auto found = std::find(options.begin(), options.end(), band.slope);
  const std::size_t at =
      found == options.end() ? 0 : static_cast<std::size_t>(found - options.begin());
  // A negative total picks the next entry, a positive one the previous, and both ends hold. A
  // slope not in the list counts as entry 0. `options` must not be empty, or size() - 1 would
  // wrap.
  const std::size_t to = total < 0 ? std::min(at + 1, options.size() - 1) : (at == 0 ? 0 : at - 1);
  return with_band_edit(eq, index, [&](Band& b) { b.slope = options[to]; });
}

Equalizer toggle_enabled(const Equalizer& eq) {
  Equalizer next = clamped_eq(eq);
  next.enabled = !next.enabled;
  return next;
}

// The result is enabled even when the EQ was switched off before.
Equalizer remove_all_bands() {
  return Equalizer{.enabled = true, .bands = {}};
}

std::optional<Equalizer> set_kind(const Equalizer& eq, std::size_t index, std::string_view text) {
  const auto kind = enum_named<BandKind>(model::kBandKindNames, text);
  if (!kind) return std::nullopt;
  return with_band_edit(eq, index, [&](Band& b) {
    b.kind = *kind;
    b.q = q_for_kind(*kind, b.q);
  });
}

std::optional<Equalizer> set_cut(const Equalizer& eq, std::size_t index, std::string_view text) {
  const auto cut = enum_named<CutType>(model::kCutTypeNames, text);
  if (!cut) return std::nullopt;
  return with_band_edit(eq, index, [&](Band& b) { b.cut = *cut; });
}

std::optional<Equalizer> set_slope(const Equalizer& eq, std::size_t index, std::string_view text) {
  const auto value = parse_unsigned(text);
  // Without this limit the cast would wrap, turning 256 into slope 0.
  if (!value || *value > std::numeric_limits<std::uint8_t>::max()) return std::nullopt;
  return with_band_edit(eq, index, [&](Band& b) { b.slope = static_cast<std::uint8_t>(*value); });
}

Equalizer set_freq(const Equalizer& eq, std::size_t index, double hz) {
  return with_band_edit(eq, index,
                        [&](Band& b) { b.freq = in_range(hz, kEqMinFreqHz, kEqMaxFreqHz); });
}

Equalizer set_gain(const Equalizer& eq, std::size_t index, double db) {
  return with_band_edit(eq, index,
                        [&](Band& b) { b.gain = in_range(db, -kEqMaxGainDb, kEqMaxGainDb); });
}

Equalizer set_q(const Equalizer& eq, std::size_t index, double q) {
  return with_band_edit(eq, index, [&](Band& b) { b.q = in_range(q, kEqMinQ, kEqMaxQ); });
}

Equalizer toggle_band(const Equalizer& eq, std::size_t index) {
  return with_band_edit(eq, index, [](Band& b) { b.enabled = !b.enabled; });
}

Equalizer pasted(Equalizer eq) {
  return clamped_eq(std::move(eq));
}

bool eq_in_use(const Equalizer& eq) {
  return eq.enabled && std::ranges::any_of(eq.bands, [](const Band& band) { return band.enabled; });
}

}  // namespace qv::ui::widgets
