/*
 * Measures decoded audio in a single pass. analyze() opens a reader, notes what the samples cannot
 * tell and pushes block after block through SampleAnalysis, whose create(), add() and finish() run
 * in that order. add() feeds the loudness meter, the waveform peaks and, when both are wanted, the
 * silence detector from the same samples. finish() closes the partial blocks and turns the totals
 * into the result. Waveform and silence detection use the same block length but keep separate
 * sums.
 */
#include "dsp/audio_analysis.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

#include "dsp/loudness_meter.h"
#include "platform/quoted_text.h"

namespace qv::dsp {
namespace {

constexpr double kTruePeakFloorDb = -120.0;
constexpr float kSilentBlockDb = -200.0f;

AnalysisFailure failure_of(AudioReaderError error) {
  switch (error) {
    case AudioReaderError::failed_to_open_file:
      return AnalysisFailure::file_open;
    case AudioReaderError::failed_to_get_extension:
      return AnalysisFailure::extension;
    case AudioReaderError::failed_to_get_codec_info:
      return AnalysisFailure::codec_info;
    case AudioReaderError::unsupported_format:
      return AnalysisFailure::unsupported_format;
    case AudioReaderError::no_audio_track:
      return AnalysisFailure::no_audio_track;
  }
  return AnalysisFailure::unsupported_format;
}

// Touches A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// unchanged.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return text;
}

// Level in dB of one silence-detection block, in 32-bit float throughout.
float block_level_db(float sum, std::uint64_t frames) {
  // The sum holds one mean square per frame, so this root is the RMS of the block. A constant 0.1
  // gives 20·log10(0.1) = -20 dB. A short last block is averaged over its own length.
  const float root = std::sqrt(sum / static_cast<float>(frames));
  // Infinite or NaN samples make a block silent too, so they cannot move the sound start or end.
  if (root == 0.0f || !std::isfinite(root)) return kSilentBlockDb;
  return 20.0f * std::log10(root);
}

// Clamps at the largest 64-bit value instead of wrapping, which would turn a huge frame position
// into a small one.
std::uint64_t saturating_times(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

// Finds the first and last loud block. Indices count blocks of kFramesPerPeak frames from zero;
// last_loud means something only once first_loud is set, since 0 is also a real index.
struct SilenceDetector {
  float threshold_db = 0.0f;
  std::uint64_t block_index = 0;
  float block_sum = 0.0f;
  std::uint64_t block_frames = 0;
  std::uint64_t frames_seen = 0;
  std::optional<std::uint64_t> first_loud;
  std::uint64_t last_loud = 0;

  void judge() {
    if (block_level_db(block_sum, block_frames) > threshold_db) {
      if (!first_loud) first_loud = block_index;
      last_loud = block_index;
    }
  }

  void add(float mean_square) {
    block_sum += mean_square;
    ++block_frames;
    ++frames_seen;
    if (block_frames == kFramesPerPeak) {
      // Must run before the reset below: it reads the sum, the frame count and the index of the
      // block just completed.
      judge();
      block_sum = 0.0f;
      block_frames = 0;
      ++block_index;
    }
  }

  // Judges the trailing block of fewer than kFramesPerPeak frames, so a sound in the last moments
  // still moves the end. The check also keeps an empty block from being divided by zero frames.
  void finish() {
    if (block_frames > 0) judge();
  }
};

}  // namespace

std::string debug_text(const AnalysisError& error) {
  const auto with_path = [&](std::string_view name) {
    return std::string(name) + "(" +
           platform::quoted_text(error.path, platform::EscapeDigits::shortest) + ")";
  };
  switch (error.failure) {
    case AnalysisFailure::file_open:
      return with_path("FileOpen");
    case AnalysisFailure::extension:
      return with_path("Extension");
    case AnalysisFailure::unsupported_format:
      return with_path("UnsupportedFormat");
    case AnalysisFailure::no_audio_track:
      return with_path("NoAudioTrack");
    case AnalysisFailure::codec_info:
      return with_path("CodecInfo");
    case AnalysisFailure::analyzer_init:
      return "AnalyzerInit";
    case AnalysisFailure::loudness_measurement:
      return "LoudnessMeasurement";
  }
  return "UnsupportedFormat";
}

std::string codec_type_label(CodecId codec) {
  if (codec == AV_CODEC_ID_NONE) return "null";
  // FFmpeg numbers its PCM codecs from the first audio id up to the ADPCM block, so one range
  // covers all sample formats.
  if (codec >= AV_CODEC_ID_FIRST_AUDIO && codec < AV_CODEC_ID_ADPCM_IMA_QT) return "PCM";
  if (AudioReader::is_adpcm(codec)) return "ADPCM";
  switch (codec) {
    case AV_CODEC_ID_VORBIS:
      return "Vorbis";
    case AV_CODEC_ID_MP1:
      return "MP1";
    case AV_CODEC_ID_MP2:
      return "MP2";
    case AV_CODEC_ID_MP3:
      return "MP3";
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM:
      return "AAC";
    case AV_CODEC_ID_OPUS:
      return "Opus";
    case AV_CODEC_ID_SPEEX:
      return "Speex";
    case AV_CODEC_ID_MUSEPACK7:
    case AV_CODEC_ID_MUSEPACK8:
      return "Musepack";
    case AV_CODEC_ID_ATRAC1:
      return "ATRAC1";
    case AV_CODEC_ID_ATRAC3:
    case AV_CODEC_ID_ATRAC3AL:
      return "ATRAC3";
    case AV_CODEC_ID_ATRAC3P:
    case AV_CODEC_ID_ATRAC3PAL:
      return "ATRAC3+";
    case AV_CODEC_ID_ATRAC9:
      return "ATRAC9";
    case AV_CODEC_ID_EAC3:
      return "E-AC-3";
    case AV_CODEC_ID_DTS:
      return "DTS";
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
    case AV_CODEC_ID_WMAPRO:
    case AV_CODEC_ID_WMALOSSLESS:
    case AV_CODEC_ID_WMAVOICE:
      return "WMA";
    case AV_CODEC_ID_FLAC:
      return "FLAC";
    case AV_CODEC_ID_WAVPACK:
      return "WavPack";
    case AV_CODEC_ID_APE:
      return "Monkey's Audio";
    case AV_CODEC_ID_ALAC:
      return "ALAC";
    case AV_CODEC_ID_TTA:
      return "TTA";
    default:
      return "unknown";
  }
}

// 66150 frames at 44100 Hz give 1.5 s. When the seconds do not convert to a duration, the largest
// one stands in.
model::Duration frames_to_duration(std::uint64_t frames, std::uint32_t rate_hz) {
  if (rate_hz == 0) return model::Duration::zero();
  const double seconds = static_cast<double>(frames) / static_cast<double>(rate_hz);
  return model::Duration::from_seconds_f64(seconds).value_or(model::Duration::max());
}

double true_peak_dbtp(ebur128_state* meter) {
  double largest = -std::numeric_limits<double>::infinity();
  if (meter != nullptr && meter->channels > 0 &&
      (meter->mode & EBUR128_MODE_TRUE_PEAK) == EBUR128_MODE_TRUE_PEAK) {
    for (unsigned c = 0; c < meter->channels; ++c) {
      double true_peak = 0.0;
      double sample_peak = 0.0;
      if (ebur128_true_peak(meter, c, &true_peak) != EBUR128_SUCCESS) continue;
      if (ebur128_sample_peak(meter, c, &sample_peak) != EBUR128_SUCCESS) continue;
      const double peak = std::max(true_peak, sample_peak);
      if (std::isnan(peak)) continue;
      largest = std::max(largest, peak);
    }
  }
  // If no channel gave a peak, largest is still minus infinity and the logarithm is NaN, which
  // ends at the floor below. A peak of 0.5 gives about -6.02 dB.
  const double db = 20.0 * std::log10(largest);
  // Also catches log10(0) = -inf and NaN.
  if (!(db > kTruePeakFloorDb)) return kTruePeakFloorDb;
  return db;
}

std::vector<WaveformPoint> downsample_range(const model::WaveformResult& waveform,
                                            std::uint64_t start, std::uint64_t end,
                                            std::uint64_t columns, std::uint64_t first_column) {
  const std::vector<float>& peaks = waveform.peaks;
  std::vector<WaveformPoint> points;
  // Keeps the inner loop inside the peaks. A start at or past the end is allowed: each requested
  // column is still returned, with level 0.
  end = std::min<std::uint64_t>(end, peaks.size());
  if (columns == 0) return points;
  points.reserve(columns);
  const std::uint64_t span = end > start ? end - start : 0;
  // Bucket j is [start + j·span/columns, start + (j+1)·span/columns), its
  // bounds stepped without a division per column.
  const std::uint64_t step = span / columns;
  // Spreads the remainder evenly. 10 peaks over 4 columns give step 2 and rest 2, so the buckets
  // are [0,2), [2,5), [5,7) and [7,10).
  const std::uint64_t step_rest = span % columns;
  std::uint64_t next = start;  // start + (j+1)·span/columns
  std::uint64_t rest = 0;      // (j+1)·span mod columns
  for (std::uint64_t j = 0; j < columns; ++j) {
    const std::uint64_t lo = next;
    next += step;
    rest += step_rest;
    if (rest >= columns) {
      rest -= columns;
      ++next;
    }
    // Widens an empty bucket to one peak. With 2 peaks over 4 columns the step is 0, and the
    // columns show peaks 0, 0, 1, 1 instead of gaps.
    const std::uint64_t hi = std::min(std::max(next, lo + 1), end);
    float level = 0.0f;
    for (std::uint64_t i = lo; i < hi; ++i) level = std::max(level, peaks[i]);
    points.push_back({first_column + j, level});
  }
  return points;
}

// Running totals between calls. peak_sum and peak_frames describe the waveform block under way;
// total_samples counts interleaved samples, not frames, and grows only while measuring.
struct SampleAnalysis::State {
  std::uint32_t channels = 0;
  std::uint32_t rate_hz = 0;
  bool measuring = false;
  bool building = false;
  Meter meter;
  std::vector<float> peaks;
  float peak_sum = 0.0f;
  std::uint64_t peak_frames = 0;
  SilenceDetector silence;
  std::uint64_t total_samples = 0;
};

SampleAnalysis::SampleAnalysis(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because destroying the unique_ptr needs the complete State. A moved-from object
// holds no state, so add() and finish() must not be called on it.
SampleAnalysis::SampleAnalysis(SampleAnalysis&&) noexcept = default;
SampleAnalysis& SampleAnalysis::operator=(SampleAnalysis&&) noexcept = default;
SampleAnalysis::~SampleAnalysis() = default;

std::expected<SampleAnalysis, AnalysisError> SampleAnalysis::create(
    std::uint32_t channels, std::uint32_t rate_hz, Loudness loudness, Waveform waveform,
    TruePeak true_peak, double silence_threshold_db) {
  auto state = std::make_unique<State>();
  state->channels = channels;
  state->rate_hz = rate_hz;
  state->measuring = loudness == Loudness::measure;
  state->building = waveform == Waveform::build;
  if (state->measuring) {
    const int peak_mode = true_peak == TruePeak::measure
                              ? EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK
                              : EBUR128_MODE_SAMPLE_PEAK;
    state->meter.reset(
        ebur128_init(channels, rate_hz, EBUR128_MODE_M | EBUR128_MODE_I | peak_mode));
    if (!state->meter) return std::unexpected(AnalysisError{AnalysisFailure::analyzer_init, {}});
    // Mono is one front channel, not dual mono.
    if (channels == 1) ebur128_set_channel(state->meter.get(), 0, EBUR128_LEFT);
    // Other channel counts keep the library's default channel map.
    if (channels == 2) {
      ebur128_set_channel(state->meter.get(), 0, EBUR128_LEFT);
      ebur128_set_channel(state->meter.get(), 1, EBUR128_RIGHT);
    }
  }
  // Narrowed because block levels are computed in 32-bit float, so both sides of the comparison
  // have the same precision.
  state->silence.threshold_db = static_cast<float>(silence_threshold_db);
  return SampleAnalysis(std::move(state));
}

// Expects whole frames in each block: an incomplete frame at the end is not carried over to the
// next call.
bool SampleAnalysis::add(std::span<const float> block) {
  State& s = *state_;
  const std::uint32_t channels = s.channels;
  const std::size_t whole_frames = channels == 0 ? 0 : block.size() / channels;
  if (s.measuring) {
    s.total_samples += block.size();
    // The meter goes first. After a refusal the block is counted in total_samples but absent from
    // the waveform, so the analysis cannot go on; analyze() abandons it.
    if (ebur128_add_frames_float(s.meter.get(), block.data(), whole_frames) != EBUR128_SUCCESS) {
      return false;
    }
  }
  if (!s.building) return true;
  // Sound start and end are stored in the info, which exists only when loudness is measured.
  const bool detecting = s.measuring;
  const std::size_t frame_width = std::max<std::uint32_t>(channels, 1);
  for (std::size_t f = 0; f < whole_frames; ++f) {
    const float* frame = block.data() + f * frame_width;
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += frame[c] * frame[c];
    // Averages the power over the channels: a stereo frame of 1.0 and 0.0 gives 0.5, and a block
    // of such frames a peak of about 0.707.
    const float mean_square = sum / static_cast<float>(channels);
    s.peak_sum += mean_square;
    if (++s.peak_frames == kFramesPerPeak) {
      // A waveform peak is the RMS of its block, not the largest sample in it.
      s.peaks.push_back(std::sqrt(s.peak_sum / static_cast<float>(s.peak_frames)));
      s.peak_sum = 0.0f;
      s.peak_frames = 0;
    }
    if (detecting) s.silence.add(mean_square);
  }
  return true;
}

// Call once, after the last add(): it moves the peaks out and judges the open silence block,
// neither of which can be repeated.
std::expected<AnalysisResult, AnalysisError> SampleAnalysis::finish(model::AudioSourceInfo info) {
  State& s = *state_;
  const std::uint32_t channels = s.channels;
  const std::uint32_t rate_hz = s.rate_hz;
  AnalysisResult result;
  if (s.measuring) {
    double integrated = 0.0;
    if (ebur128_loudness_global(s.meter.get(), &integrated) != EBUR128_SUCCESS) {
      return std::unexpected(AnalysisError{AnalysisFailure::loudness_measurement, {}});
    }
    info.loudness = integrated;
    info.truepeakdb = true_peak_dbtp(s.meter.get());
    info.channels = channels;
    info.samplerate = rate_hz;
    info.frames = (channels == 0 || rate_hz == 0) ? 0 : s.total_samples / channels;
    if (s.building) {
      s.silence.finish();
      // When no block was loud, both times stay as the caller's info had them.
      if (s.silence.first_loud) {
        // The end is exclusive and capped at the real length. Loud blocks 2 to 4 in 5000 frames
        // give start 2048 and end min(5000, 5120) = 5000.
        const std::uint64_t start = saturating_times(*s.silence.first_loud, kFramesPerPeak);
        const std::uint64_t end = std::min(
            s.silence.frames_seen, saturating_times(s.silence.last_loud + 1, kFramesPerPeak));
        info.soundstart = frames_to_duration(start, rate_hz);
        info.soundend = frames_to_duration(end, rate_hz);
      }
    }
    result.info = std::move(info);
  }
  if (s.building) {
    std::vector<float>& peaks = s.peaks;
    // The last partial block is divided by its own frame count, so a short tail is not drawn too
    // low.
    if (s.peak_frames > 0)
      peaks.push_back(std::sqrt(s.peak_sum / static_cast<float>(s.peak_frames)));
    float largest = 0.0f;
    for (const float p : peaks) largest = std::max(largest, p);
    // Scales the loudest peak to 1.0. An all-silent waveform stays at zero instead of being
    // divided by zero.
    if (largest > 0.0f) {
      for (float& p : peaks) p /= largest;
    }
    result.waveform = model::WaveformResult{std::move(peaks), kFramesPerPeak, rate_hz};
  }
  return result;
}

std::expected<AnalysisResult, AnalysisError> analyze(const std::filesystem::path& path,
                                                     Loudness loudness, Waveform waveform,
                                                     double silence_threshold_db) {
  auto reader = AudioReader::open(path);
  if (!reader) return std::unexpected(AnalysisError{failure_of(reader.error()), path.native()});

  model::AudioSourceInfo info;
  info.codec = codec_type_label(reader->codec());
  info.extension = lower_ascii(file_extension(path).value_or(""));
  std::error_code size_error;
  // The error_code overload does not throw; a size that cannot be read is recorded as 0 and the
  // analysis goes on.
  const auto size = std::filesystem::file_size(path, size_error);
  info.filesize = size_error ? 0 : size;
  info.bitdepth = reader->bits_per_sample();

  auto analysis = SampleAnalysis::create(reader->channels(), reader->sample_rate(), loudness,
                                         waveform, TruePeak::measure, silence_threshold_db);
  if (!analysis) return std::unexpected(analysis.error());
  // Each block is a view of the reader's buffer and is used up before the next read. An empty
  // block ends the loop, be it the end of the file or a read error that the reader has logged.
  for (auto block = reader->read(); !block.empty(); block = reader->read()) {
    // A refused block would leave a loudness that silently covers only
    // part of the file; fail instead so the track keeps none.
    if (!analysis->add(block)) {
      return std::unexpected(AnalysisError{AnalysisFailure::loudness_measurement, {}});
    }
  }
  return analysis->finish(std::move(info));
}

}  // namespace qv::dsp
