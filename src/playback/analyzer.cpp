/*
 * Turns the samples waiting in a ring into smoothed band levels and a path string. The constructor
 * works out the window, the bins of each band and an in-place FFT plan; tick then slides new
 * samples into a history buffer, transforms it and eases the stored levels. History and levels
 * carry over between ticks, so each result builds on the earlier ones.
 */
#include "playback/analyzer.h"

#include <fftw3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <new>

namespace qv::playback {

namespace {

constexpr std::size_t kBinLimit = kAnalyzerFftSize / 2;  // bins 0 … 2047 are scanned
// The Hann window sums to 4096 / 2 = 2048, and a real sine splits evenly between its positive and
// negative frequency, which leaves 1024.
constexpr float kFullScaleMagnitude = 1024.0f;           // a full-scale sine's peak bin, Hann
constexpr float kRise = 0.35f;
constexpr float kFall = 0.08f;
constexpr std::size_t kPathBytes = 1376;

// FFTW's planner (and plan destruction) is not thread-safe; executing a
// plan is.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

// The 95 is the band count less one, here and in rta_path, so a change of kAnalyzerBands has to
// change both.
float band_centre(std::size_t j) {
  return 20.0f * std::pow(1000.0f, static_cast<float>(j) / 95.0f);
}

void append_number(std::string& out, float value) {
  char buf[48];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc{}) {
    out += '0';
    return;
  }
  out.append(buf, end);
}

}  // namespace

struct Analyzer::Fft {
  fftwf_complex* data = nullptr;
  fftwf_plan plan = nullptr;
};

std::array<BandBins, kAnalyzerBands> band_bins(float rate_hz) {
  std::array<BandBins, kAnalyzerBands> bins{};
  const float bw = rate_hz * (1.0f / static_cast<float>(kAnalyzerFftSize));
  for (std::size_t j = 0; j < kAnalyzerBands; ++j) {
    const float c = band_centre(j);
    const float lower = j == 0 ? 20.0f : std::sqrt(band_centre(j - 1) * c);
    const float upper = j + 1 == kAnalyzerBands ? 20000.0f : std::sqrt(c * band_centre(j + 1));
    const float lo = lower / bw;
    const float hi = upper / bw;
    // Also catches a NaN or an edge beyond the integer range.
    if (!(lo < static_cast<float>(kBinLimit))) continue;
    const auto first = static_cast<std::uint32_t>(std::max(lo, 0.0f));
    const auto top = hi < static_cast<float>(kBinLimit)
                         ? static_cast<std::uint32_t>(std::max(hi, 0.0f))
                         : static_cast<std::uint32_t>(kBinLimit - 1);
    // Both ends are inclusive. At 48000 Hz a bin is 11.71875 Hz wide, so band 0 (20 to about 20.7
    // Hz) lies in bin 1 alone, and band 95 covers bins 1645 to 1706.
    bins[j] = {first, std::min<std::uint32_t>(std::max(first, top), kBinLimit - 1), true};
  }
  return bins;
}

std::string rta_path(std::span<const float, kAnalyzerBands> levels_db) {
  std::string d;
  d.reserve(kPathBytes);
  d += "M0 1000";
  for (std::size_t j = 0; j < kAnalyzerBands; ++j) {
    const float x = (static_cast<float>(j) / 95.0f) * 1000.0f;
    const float y = 1000.0f * (1.0f - (levels_db[j] + 90.0f) / 90.0f);
    d += 'L';
    append_number(d, x);
    d += ' ';
    append_number(d, y);
  }
  d += "L1000 1000Z";
  return d;
}

Analyzer::Analyzer(float rate_hz)
    : rate_hz_(std::isfinite(rate_hz) && rate_hz > 0.0f ? rate_hz : kAnalyzerDefaultRateHz),
      bins_(band_bins(rate_hz_)),
      fft_(new Fft) {
  levels_.fill(kAnalyzerFloorDb);
  constexpr float kTwoPi = 6.2831855f;
  for (std::size_t i = 0; i < kAnalyzerFftSize; ++i) {
    window_[i] = 0.5f - 0.5f * std::cos((static_cast<float>(i) * kTwoPi) *
                                        (1.0f / static_cast<float>(kAnalyzerFftSize)));
  }
  fft_->data = fftwf_alloc_complex(kAnalyzerFftSize);
  if (fft_->data == nullptr) throw std::bad_alloc();
  std::fill_n(&fft_->data[0][0], 2 * kAnalyzerFftSize, 0.0f);
  {
    const std::lock_guard lock(planner_mutex());
    // Input and output are the same buffer, so running the plan overwrites its input; tick
    // therefore refills all 4096 entries before each run.
    fft_->plan = fftwf_plan_dft_1d(static_cast<int>(kAnalyzerFftSize), fft_->data, fft_->data,
                                   FFTW_FORWARD, FFTW_ESTIMATE);
  }
  if (fft_->plan == nullptr) {
    fftwf_free(fft_->data);
    delete fft_;
    throw std::bad_alloc();
  }
}

Analyzer::~Analyzer() {
  {
    const std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(fft_->plan);
  }
  fftwf_free(fft_->data);
  delete fft_;
}

std::string Analyzer::tick(mixer::SpscRing& ring) {
  const std::size_t n = ring.readable();  // acquire: the samples up to it are there
  if (n == 0) {
    // Each empty tick covers 8% of the remaining distance: 0 dB goes to -7.2, then to about -13.8.
    // The history stays as it is, so later samples join on to it.
    for (float& level : levels_) level += kFall * (kAnalyzerFloorDb - level);
    return rta_path(levels_);
  }
  const std::size_t read = ring.read_position();
  const std::size_t m = std::min(n, kAnalyzerFftSize);
  // With 1000 new samples the latest 3096 old ones move to the front. With 5000, m is 4096,
  // nothing old is kept and the loop below skips the first 904 new ones.
  std::copy(history_.begin() + static_cast<std::ptrdiff_t>(m), history_.end(), history_.begin());
  for (std::size_t i = 0; i < m; ++i) {
    history_[kAnalyzerFftSize - m + i] = ring.sample_at_position(read + n - m + i);
  }
  // Has to follow the copy loop, since consumed slots may be written again.
  ring.consume(n);  // release: every new sample is used up, also those skipped

  for (std::size_t k = 0; k < kAnalyzerFftSize; ++k) {
    fft_->data[k][0] = history_[k] * window_[k];
    fft_->data[k][1] = 0.0f;
  }
  fftwf_execute(fft_->plan);

  for (std::size_t j = 0; j < kAnalyzerBands; ++j) {
    float level = -180.0f;
    if (bins_[j].valid) {
      float peak = 0.0f;
      for (std::uint32_t b = bins_[j].first; b <= bins_[j].last; ++b) {
        const float re = fft_->data[b][0];
        const float im = fft_->data[b][1];
        const float magnitude = std::sqrt(re * re + im * im);
        if (magnitude > peak) peak = magnitude;  // a NaN never wins
      }
      // The 1e-9 limit keeps log10 away from zero; a peak of 512, half of full scale, gives about
      // -6 dB.
      level = 20.0f * std::log10(std::max(peak * (1.0f / kFullScaleMagnitude), 1e-9f));
    }
    level = std::clamp(level, kAnalyzerFloorDb, 0.0f);
    // From -90 dB towards 0 dB the first step adds 0.35 · 90 = 31.5, giving -58.5 dB.
    const float a = level > levels_[j] ? kRise : kFall;
    levels_[j] += a * (level - levels_[j]);
  }
  return rta_path(levels_);
}

}  // namespace qv::playback
