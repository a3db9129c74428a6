/*
 * Checks the audio analysis against files that ffmpeg generates for each test in a temporary
 * directory. Loudness and true peak are compared with ffmpeg's own EBU R 128 filter, while sound
 * bounds, frame counts and waveform peaks are compared with values worked out from the signal.
 * Sound is located in blocks of 1024 frames, so many expected values are multiples of that. Other
 * tests cover codec labels, error texts and the reduction of waveform peaks to display columns.
 */
#include "dsp/audio_analysis.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>

#include "dsp/audio_fixtures.h"

namespace qv::dsp {
namespace {

using testing::shell_quote;
using testing::TempDir;

struct Ebur128Reference {
  double integrated_lufs = 0.0;
  double true_peak_dbfs = 0.0;
};

// FFmpeg's own EBU R 128 filter, read from its summary.
std::optional<Ebur128Reference> ffmpeg_ebur128(const std::filesystem::path& path) {
  const std::string text =
      testing::capture("ffmpeg -nostdin -hide_banner -nostats -i " + shell_quote(path) +
                       " -af ebur128=peak=true -f null - 2>&1");
  // The filter also logs running values in the same style, so the search starts at the last
  // summary, which covers the whole file.
  const auto summary = text.rfind("Summary:");
  if (summary == std::string::npos) return std::nullopt;
  const std::string tail = text.substr(summary);
  // The matches keep iterators into tail, which therefore has to be a named string that lives
  // until the numbers are converted.
  std::smatch i;
  std::smatch peak;
  // The patterns accept only finite numbers. A level printed as -inf does not match and gives no
  // reference, so silence has a test of its own.
  if (!std::regex_search(tail, i, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)")) ||
      !std::regex_search(tail, peak, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)"))) {
    return std::nullopt;
  }
  return Ebur128Reference{std::stod(i[1]), std::stod(peak[1])};
}

// The source is an ffmpeg generator expression and the options are added to the command that
// writes the file.
struct LoudnessCase {
  const char* file;
  const char* source;
  const char* options;
};

class AnalysisLoudness : public ::testing::TestWithParam<LoudnessCase> {};

TEST_P(AnalysisLoudness, AgreesWithFfmpegEbur128) {
  TempDir dir;
  const auto path = dir / GetParam().file;
  ASSERT_TRUE(testing::make_audio(path, GetParam().source, GetParam().options));
  const auto reference = ffmpeg_ebur128(path);
  ASSERT_TRUE(reference.has_value());

  const auto result = analyze(path, Loudness::measure, Waveform::skip, -60.0);
  ASSERT_TRUE(result.has_value()) << debug_text(result.error());
  ASSERT_TRUE(result->info.has_value());
  EXPECT_FALSE(result->waveform.has_value());
  // Loudness follows a fixed formula and must agree closely. True peak is estimated by
  // interpolating between samples, and the result depends on the filter used, so it gets a wider
  // margin.
  EXPECT_NEAR(result->info->loudness, reference->integrated_lufs, 0.1);
  ASSERT_TRUE(result->info->truepeakdb.has_value());
  EXPECT_NEAR(*result->info->truepeakdb, reference->true_peak_dbfs, 0.3);
}

// Covers mono and stereo, tones and noise, at 44.1 and 48 kHz. The last case gives its channels
// different levels and pitches, 0.7 at 300 Hz and 0.2 at 5000 Hz, so the two cannot be swapped or
// dropped unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Signals, AnalysisLoudness,
    ::testing::Values(LoudnessCase{"sine.wav", "sine=f=997:r=48000:d=5", "-ac 2 -af volume=-6dB"},
                      LoudnessCase{"mono.wav", "sine=f=440:r=44100:d=5", "-ac 1"},
                      LoudnessCase{"noise.flac", "anoisesrc=c=pink:a=0.3:r=48000:d=5", "-ac 2"},
                      LoudnessCase{"noise-mono.wav", "anoisesrc=c=pink:a=0.4:r=44100:d=5", "-ac 1"},
                      LoudnessCase{"stereo.wav",
                                   "aevalsrc=0.7*sin(2*PI*300*t)|0.2*sin(2*PI*5000*t):s=48000:d=5",
                                   ""}),
    testing::NameFromFile());

TEST(Analysis, SilenceMeasuresAsFloorWithNoSound) {
  TempDir dir;
  const auto path = dir / "silence.wav";
  ASSERT_TRUE(testing::make_audio(path, "anullsrc=r=48000:cl=stereo", "-t 3"));
  const auto result = analyze(path, Loudness::measure, Waveform::build, -60.0);
  ASSERT_TRUE(result.has_value()) << debug_text(result.error());
  const auto& info = *result->info;
  // Digital silence has no finite level in decibels, so -120 stands in as the floor. Both sound
  // bounds stay zero because no block is above the threshold.
  EXPECT_EQ(info.truepeakdb, -120.0);
  EXPECT_TRUE(info.soundstart.is_zero());
  EXPECT_TRUE(info.soundend.is_zero());
  EXPECT_EQ(info.frames, 144000u);
  // Peaks are scaled by the largest one, which is zero here; dividing by it would give NaN instead
  // of the expected zeros.
  for (const float p : result->waveform->peaks) EXPECT_EQ(p, 0.0f);
}

// The tone's end is set half a sample before 3 s, since 1/96000 is half of 1/48000. The between
// function includes its limits, so without this the sample at exactly 3 s would belong to the
// range too.
TEST(Analysis, SoundBoundsFallOnBlockEdges) {
  TempDir dir;
  const auto path = dir / "middle.wav";
  // 2 s silence, 1 s tone, 2 s silence at 48 kHz: the tone covers frames
  // 96000 to 143999.
  ASSERT_TRUE(testing::make_audio(
      path, "aevalsrc=if(between(t\\,2\\,3-1/96000)\\,0.5*sin(2*PI*1000*t)\\,0):s=48000:d=5",
      "-c:a pcm_f32le"));
  const auto result = analyze(path, Loudness::measure, Waveform::build, -60.0);
  ASSERT_TRUE(result.has_value()) << debug_text(result.error());
  const auto& info = *result->info;
  // Block 93 (frames 95232..96255) holds the first tone; block 140 the last.
  EXPECT_EQ(info.soundstart, frames_to_duration(93 * 1024, 48000));
  // The end is exclusive, the first frame after the last loud block: 141 times 1024 is 144384, or
  // 3.008 s. The bounds therefore enclose the tone, from 1.984 s, instead of matching it exactly.
  EXPECT_EQ(info.soundend, frames_to_duration(141 * 1024, 48000));
  EXPECT_EQ(info.frames, 240000u);
  EXPECT_EQ(info.codec, "PCM");
  EXPECT_EQ(info.extension, "wav");
  EXPECT_EQ(info.filesize, std::filesystem::file_size(path));
  EXPECT_EQ(info.bitdepth, 32u);

  const auto& peaks = result->waveform->peaks;
  // A partial block at the end gets a peak of its own: 240000 frames make 234.375 blocks and so
  // 235 peaks.
  EXPECT_EQ(peaks.size(), (240000u + 1023) / 1024);
  // The tone only reaches 0.5, so a maximum of 1 shows that the peaks are scaled to the loudest
  // one in the file.
  EXPECT_EQ(*std::max_element(peaks.begin(), peaks.end()), 1.0f);
  EXPECT_EQ(result->waveform->frames_per_peak, 1024u);
  EXPECT_EQ(result->waveform->sample_rate_hz, 48000u);
}

TEST(Analysis, SoundOnlyInTheLastPartialBlockEndsAtTheLastFrame) {
  TempDir dir;
  const auto path = dir / "late.wav";
  // 2100 frames: blocks 0 and 1 silent, the partial block 2 (52 frames) loud.
  ASSERT_TRUE(testing::make_audio(path, "aevalsrc=if(gte(n\\,2060)\\,0.5\\,0):s=48000:d=0.04375",
                                  "-c:a pcm_f32le"));
  const auto result = analyze(path, Loudness::measure, Waveform::build, -60.0);
  ASSERT_TRUE(result.has_value()) << debug_text(result.error());
  EXPECT_EQ(result->info->frames, 2100u);
  // The signal starts at frame 2060, but the bound is the start of its block, 2048. The end is cut
  // to the file's 2100 frames, as a full block would run to 3072.
  EXPECT_EQ(result->info->soundstart, frames_to_duration(2048, 48000));
  EXPECT_EQ(result->info->soundend, frames_to_duration(2100, 48000));
}

TEST(Analysis, ABlockExactlyAtTheThresholdIsNotLoud) {
  TempDir dir;
  const auto path = dir / "level.wav";
  ASSERT_TRUE(testing::make_audio(path, "aevalsrc=0.25:s=48000:d=1", "-c:a pcm_f32le"));
  // The level the detector computes for a constant 0.25, in its own float math.
  const float level_db = 20.0f * std::log10(std::sqrt(0.0625f * 1024.0f / 1024.0f));
  // The level is about -12.04 dB. The first threshold equals it and the second is the next lower
  // float, so the pair pins down a strict comparison: a block has to be above the threshold to
  // count.
  const std::pair<double, bool> cases[] = {
      {static_cast<double>(level_db), false},
      {static_cast<double>(std::nextafter(level_db, -1000.0f)), true},
  };
  for (const auto& [threshold, loud] : cases) {
    const auto result = analyze(path, Loudness::measure, Waveform::build, threshold);
    ASSERT_TRUE(result.has_value()) << debug_text(result.error());
    // The end of sound stays zero when no block is loud, so it serves as the sign that one was
    // found.
    EXPECT_EQ(!result->info->soundend.is_zero(), loud) << "threshold " << threshold;
  }
}

TEST(Analysis, WithoutLoudnessThereIsNoInfoAndNoBounds) {
  TempDir dir;
  const auto path = dir / "tone.flac";
  ASSERT_TRUE(testing::make_audio(path, "sine=f=440:r=44100:d=1", ""));
  const auto result = analyze(path, Loudness::skip, Waveform::build, -60.0);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->info.has_value());
  ASSERT_TRUE(result->waveform.has_value());
  // One second at 44.1 kHz is 43.07 blocks, which rounds up to 44 peaks.
  EXPECT_EQ(result->waveform->peaks.size(), (44100u + 1023) / 1024);
}

// Empty options leave the encoder to ffmpeg's default for the file extension. The two m4a cases
// differ only in codec, so a label taken from the extension would fail one of them.
struct LabelCase {
  const char* file;
  const char* options;
  const char* label;
};

class AnalysisCodecLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(AnalysisCodecLabel, NamesTheFixturesCodec) {
  TempDir dir;
  const auto path = dir / GetParam().file;
  ASSERT_TRUE(testing::make_audio(path, "sine=f=440:r=48000:d=0.5", GetParam().options));
  // The label is part of the info, which exists only when loudness is measured, so measuring
  // cannot be skipped here.
  const auto result = analyze(path, Loudness::measure, Waveform::skip, -60.0);
  ASSERT_TRUE(result.has_value()) << debug_text(result.error());
  EXPECT_EQ(result->info->codec, GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, AnalysisCodecLabel,
    ::testing::Values(LabelCase{"a.wav", "", "PCM"},
                      LabelCase{"b.wav", "-c:a adpcm_ima_wav", "ADPCM"},
                      LabelCase{"c.flac", "", "FLAC"}, LabelCase{"d.mp3", "-c:a libmp3lame", "MP3"},
                      LabelCase{"e.mp2", "", "MP2"}, LabelCase{"f.ogg", "-c:a libvorbis", "Vorbis"},
                      LabelCase{"g.m4a", "-c:a aac", "AAC"},
                      LabelCase{"h.m4a", "-c:a alac", "ALAC"}, LabelCase{"i.opus", "", "Opus"},
                      LabelCase{"j.wv", "", "WavPack"}, LabelCase{"k.tta", "", "TTA"},
                      LabelCase{"l.spx", "-c:a libspeex", "Speex"},
                      // AC-3 is not among the codecs the show names.
                      LabelCase{"m.ac3", "", "unknown"}),
    testing::NameFromFile());

TEST(Analysis, CodecLabelsWithoutFixtures) {
  // No codec at all reads as null, whereas a real codec without a label, such as H.264, reads as
  // unknown.
  EXPECT_EQ(codec_type_label(AV_CODEC_ID_NONE), "null");
  EXPECT_EQ(codec_type_label(AV_CODEC_ID_EAC3), "E-AC-3");
  EXPECT_EQ(codec_type_label(AV_CODEC_ID_WMAV2), "WMA");
  EXPECT_EQ(codec_type_label(AV_CODEC_ID_PCM_S24LE), "PCM");
  EXPECT_EQ(codec_type_label(AV_CODEC_ID_ADPCM_G722), "ADPCM");
  EXPECT_EQ(codec_type_label(AV_CODEC_ID_H264), "unknown");
}

TEST(Analysis, ErrorsNameThePath) {
  TempDir dir;
  // The quotes in the name show that the debug text escapes them, while the path in the error
  // stays unescaped.
  const auto missing = dir / "gone \"live\".wav";
  const auto result = analyze(missing, Loudness::measure, Waveform::build, -60.0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().failure, AnalysisFailure::file_open);
  EXPECT_EQ(result.error().path, missing.native());
  EXPECT_EQ(debug_text(result.error()),
            "FileOpen(\"" + dir.path().native() + "/gone \\\"live\\\".wav\")");

  const auto text = dir / "notes.mp3";
  // The file exists and has an audio extension, but its content is plain text. That must be
  // reported as an unsupported format and not as a failure to open.
  std::ofstream(text) << "not audio\n";
  const auto unsupported = analyze(text, Loudness::measure, Waveform::build, -60.0);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(debug_text(unsupported.error()), "UnsupportedFormat(\"" + text.native() + "\")");
  EXPECT_EQ(debug_text({AnalysisFailure::loudness_measurement, {}}), "LoudnessMeasurement");
}

TEST(Analysis, APipeIsRefusedAtOnceInsteadOfWaitingForAWriter) {
  TempDir dir;
  // Nobody writes to this pipe: an analysis that opened it would wait forever.
  const auto pipe = dir / "piped.wav";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const auto result = analyze(pipe, Loudness::measure, Waveform::build, -60.0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().failure, AnalysisFailure::file_open);
  EXPECT_EQ(result.error().path, pipe.native());
}

// Each column takes the highest peak in its share of the range. Six peaks in three columns form
// the pairs 0.1 and 0.5, 0.2 and 1.0, 0.3 and 0.4, giving 0.5, 1.0 and 0.4. An end past the list
// is cut first: 4 to 99 becomes 4 to 6, so the two remaining peaks get a column each. An empty
// range still returns the requested number of columns, at level zero.
TEST(Analysis, DownsampleRange) {
  model::WaveformResult waveform;
  waveform.peaks = {0.1f, 0.5f, 0.2f, 1.0f, 0.3f, 0.4f};
  struct Case {
    std::uint64_t start, end, columns, first_column;
    std::vector<float> levels;
  };
  const Case cases[] = {
      {0, 6, 3, 0, {0.5f, 1.0f, 0.4f}},
      {0, 6, 2, 0, {0.5f, 1.0f}},
      // More columns than peaks: each peak spans several columns.
      {0, 2, 4, 0, {0.1f, 0.1f, 0.5f, 0.5f}},
      {2, 4, 2, 10, {0.2f, 1.0f}},
      // Never beyond the list.
      {4, 99, 2, 0, {0.3f, 0.4f}},
      {3, 3, 2, 0, {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const auto points = downsample_range(waveform, c.start, c.end, c.columns, c.first_column);
    ASSERT_EQ(points.size(), c.levels.size());
    for (std::size_t j = 0; j < points.size(); ++j) {
      // The first column only shifts the numbering: with 10, the two points are columns 10 and 11,
      // and their levels do not change.
      EXPECT_EQ(points[j].column, c.first_column + j);
      EXPECT_EQ(points[j].level, c.levels[j]) << "start " << c.start << " column " << j;
    }
  }
}

TEST(Analysis, FramesToDuration) {
  EXPECT_EQ(frames_to_duration(44100, 44100), model::Duration::from_seconds(1));
  // A third of a second is cut to whole nanoseconds. A sample rate of zero gives a zero duration
  // instead of a division by zero.
  EXPECT_EQ(frames_to_duration(1, 3), model::Duration::from_nanos(333'333'333));
  EXPECT_TRUE(frames_to_duration(12345, 0).is_zero());
}

TEST(Analysis, TruePeakOfNoMeterIsTheFloor) {
  // A missing meter is a valid argument and reads the same as silence, so callers need no check of
  // their own.
  EXPECT_EQ(true_peak_dbtp(nullptr), -120.0);
}

}  // namespace
}  // namespace qv::dsp
