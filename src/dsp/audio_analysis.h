// One decoding pass over an audio file that yields everything the show keeps
// about it: codec, format, length, EBU R 128 integrated loudness, true peak,
// where the sound starts and ends, and a waveform overview.
//
//   platform::lower_current_thread_priority();   // on the blocking worker, before analysing
//   auto result = analyze(path, Loudness::measure, Waveform::build, -60.0);
//
// Blocks on decoding; holds no locks and shares nothing, so any worker thread
// may run it.
#pragma once

#include <ebur128.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsp/audio_reader.h"
#include "model/duration.h"
#include "model/track.h"
#include "model/waveform.h"

namespace qv::dsp {

// Frames per waveform peak and per silence-detection block.
inline constexpr std::uint64_t kFramesPerPeak = 1024;

struct WaveformPoint {
  std::uint64_t column = 0;
  float level = 0.0f;
};

// Reduces peaks [start, end) of a waveform to `columns` levels for drawing,
// each the largest peak of its bucket; with more columns than peaks a peak
// spans several columns. Columns are numbered from `first_column`.
std::vector<WaveformPoint> downsample_range(const model::WaveformResult& waveform,
                                            std::uint64_t start, std::uint64_t end,
                                            std::uint64_t columns, std::uint64_t first_column);

struct AnalysisResult {
  std::optional<model::AudioSourceInfo> info;     // present when loudness was measured
  std::optional<model::WaveformResult> waveform;  // present when a waveform was built
};

enum class AnalysisFailure {
  file_open,
  extension,
  unsupported_format,
  no_audio_track,
  codec_info,
  analyzer_init,
  loudness_measurement,
};

struct AnalysisError {
  AnalysisFailure failure;
  std::string path;  // the path as passed in; empty for the meter's failures
};

// "FileOpen(\"/x/y.wav\")", …, "AnalyzerInit", "LoudnessMeasurement".
std::string debug_text(const AnalysisError& error);

enum class Loudness { measure, skip };
enum class Waveform { build, skip };

// Decodes `path` once. Sound start and end are found only when both loudness
// and waveform are asked for; a block is loud when its level is strictly above
// `silence_threshold_db`.
std::expected<AnalysisResult, AnalysisError> analyze(const std::filesystem::path& path,
                                                     Loudness loudness, Waveform waveform,
                                                     double silence_threshold_db);

enum class TruePeak { measure, skip };

// The measuring half of analyze(), fed decoded samples by the caller: the
// bounce hands it the samples it writes, so its new file is analysed without
// being decoded again. Interleaved blocks of `channels` samples; results equal
// analyze()'s over the same samples. Without the true peak the result's
// truepeakdb covers the sample peak only.
class SampleAnalysis {
 public:
  static std::expected<SampleAnalysis, AnalysisError> create(std::uint32_t channels,
                                                             std::uint32_t rate_hz,
                                                             Loudness loudness, Waveform waveform,
                                                             TruePeak true_peak,
                                                             double silence_threshold_db);
  SampleAnalysis(SampleAnalysis&&) noexcept;
  SampleAnalysis& operator=(SampleAnalysis&&) noexcept;
  ~SampleAnalysis();

  // False when the meter refused the block.
  bool add(std::span<const float> block);

  // `info` brings what the samples cannot tell (codec, extension, file size,
  // bit depth); the rest is filled in when loudness was measured.
  std::expected<AnalysisResult, AnalysisError> finish(model::AudioSourceInfo info);

 private:
  struct State;
  explicit SampleAnalysis(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The largest true or sample peak over the meter's channels in dBTP, floored
// at -120.0 (digital silence).
double true_peak_dbtp(ebur128_state* meter);

// "MP3", "FLAC", "PCM", … for FFmpeg's codec id; "unknown" for codecs the
// show does not name.
std::string codec_type_label(CodecId codec);

// frames / rate, rounded to the nearest nanosecond (ties to even); zero at rate 0.
model::Duration frames_to_duration(std::uint64_t frames, std::uint32_t rate_hz);

}  // namespace qv::dsp
