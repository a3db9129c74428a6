// The EQ of a track or an output: an on/off switch and an ordered list of
// bands. These are plain values; the filter design that turns them into
// coefficients lives in dsp/equalizer.h.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::model {

enum class BandKind : std::uint8_t { Peak, LowShelf, HighShelf, LowCut, HighCut, Notch, Tilt };

// Only LowCut and HighCut bands look at the cut family.
enum class CutType : std::uint8_t { Butterworth, LinkwitzRiley };

inline constexpr std::array<std::string_view, 7> kBandKindNames = {
    "Peak", "LowShelf", "HighShelf", "LowCut", "HighCut", "Notch", "Tilt"};
inline constexpr std::array<std::string_view, 2> kCutTypeNames = {"Butterworth", "LinkwitzRiley"};

// The display text, which is also the text written to the project file.
constexpr std::string_view to_text(BandKind kind) {
  return kBandKindNames[static_cast<std::size_t>(kind)];
}
constexpr std::string_view to_text(CutType cut) {
  return kCutTypeNames[static_cast<std::size_t>(cut)];
}

// Defaults are the values a band element without the attribute reads as.
// Values are kept as the user set them; the design clamps them to what it
// can build, so a band read from a file keeps its numbers on save.
struct Band {
  BandKind kind = BandKind::Peak;
  float freq = 1000.0f;  // Hz, centre or corner frequency
  float gain = 0.0f;     // dB
  float q = 1.0f;
  bool enabled = true;
  CutType cut = CutType::Butterworth;
  std::uint8_t slope = 12;  // dB per octave, cuts and tilt

  // Floats compare by value: +0 equals -0 and a NaN equals nothing, so a band
  // with a NaN field always counts as changed.
  friend bool operator==(const Band&, const Band&) = default;
};

// A new EQ, and one read without an eq element, is on with no bands.
struct Equalizer {
  bool enabled = true;
  std::vector<Band> bands;

  friend bool operator==(const Equalizer&, const Equalizer&) = default;
};

}  // namespace qv::model
