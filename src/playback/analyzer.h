// The EQ window's spectrum analyser: 96 smoothed band levels from the newest
// 4096 samples of a tap ring, drawn as a closed area in a 1000 × 1000 box.
//
//   Analyzer post(rate_hz);                   // plans the FFT once
//   std::string d = post.tick(*tap->post_ring);  // every 33 ms
//
// Bands sit on a log axis from 20 Hz to 20 kHz: band j's centre is
// 20 · 1000^(j/95), its edges the geometric means with its neighbours (20 Hz
// and 20 kHz at the ends). Each tick consumes every new sample, analyses the
// newest 4096 through a periodic Hann window and a 4096-point FFT, takes
// each band's largest bin magnitude (bins up to 2047) as its level in dB
// against a full-scale sine (magnitude 1024), limits it to -90 … 0 dB and
// moves the shown level towards it: by 0.35 rising, 0.08 falling. With no
// new samples the levels fall towards -90 dB.
//
// The path: "M0 1000", then "L{x} {y}" per band with x = j / 95 · 1000 and
// y = 1000 · (1 - (level + 90) / 90), then "L1000 1000Z"; numbers are the
// shortest text that reads back as the same float, without exponent.
//
// Thread: one consumer of its ring (the window's UI thread). All buffers and
// the FFT plan are made in the constructor; a tick allocates only its text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "mixer/spsc_ring.h"

namespace qv::playback {

inline constexpr std::size_t kAnalyzerFftSize = 4096;
inline constexpr std::size_t kAnalyzerBands = 96;
inline constexpr float kAnalyzerFloorDb = -90.0f;
// A rate that is zero, negative or not a number reads as this.
inline constexpr float kAnalyzerDefaultRateHz = 48000.0f;

// Band j's FFT bins [first, last] at a rate; none when its lower edge lies
// at bin 2048 or above.
struct BandBins {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool valid = false;
};
std::array<BandBins, kAnalyzerBands> band_bins(float rate_hz);

// The area path of these levels (dB, one per band).
std::string rta_path(std::span<const float, kAnalyzerBands> levels_db);

class Analyzer {
 public:
  explicit Analyzer(float rate_hz);
  ~Analyzer();
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;

  // Consumes the ring's new samples and returns the area path.
  std::string tick(mixer::SpscRing& ring);

  std::span<const float, kAnalyzerBands> levels() const { return levels_; }
  float rate_hz() const { return rate_hz_; }

 private:
  struct Fft;
  float rate_hz_;
  std::array<BandBins, kAnalyzerBands> bins_;
  std::array<float, kAnalyzerFftSize> window_{};
  std::array<float, kAnalyzerFftSize> history_{};
  std::array<float, kAnalyzerBands> levels_{};
  Fft* fft_;  // the plan and its in-place buffer
};

}  // namespace qv::playback
