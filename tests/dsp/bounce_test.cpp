/*
 * Runs bounces of short generated sources and judges the FLAC that comes out by its decoded
 * samples, its header, its reported figures, its name and what else is in the folder. A typical
 * test makes audio with ffmpeg in its own temporary folder, analyses it into a track, bounces that
 * and then inspects the result. The analysis has to come first, because a bounce without source
 * information is refused. Naming and leftover tests skip the render and drive the create, publish
 * and clean-up functions directly. Tests that need a crash or a failing write run the bounce in a
 * child process, and the parent examines the folder or the exit code.
 */
#include "dsp/bounce.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "dsp/audio_analysis.h"
#include "dsp/eq_filter.h"
#include "dsp/equalizer.h"
#include "model/track_timing.h"

namespace qv::dsp {
namespace {

using model::Duration;
using model::FadeCurve;
using testing::capture;
using testing::ffmpeg;
using testing::make_audio;
using testing::read_wav_with_python;
using testing::run;
using testing::shell_quote;
using testing::TempDir;

constexpr std::uint32_t kRate = 48000;
// One 24-bit step is 1/8388608, about 1.2e-7, so the limit allows some 25 steps of difference.
constexpr double kTolerance = 3e-6;  // float gain arithmetic plus 24-bit quantisation

// Lets a bounce run to its end, so tests that pass it also require the inner optional to hold a
// result.
const IsCancelled kNever = [] { return false; };

// The conversion result is dereferenced unchecked, so pass only values that Duration accepts.
model::Duration seconds(double s) {
  return *Duration::from_seconds_f64(s);
}

// A track on `path` with the source information its analysis gives.
model::AudioTrack analysed_track(const std::filesystem::path& path) {
  // A failed analysis marks the test as failed but does not stop it: the track then comes back
  // without source information, and a later bounce or dereference fails as well.
  model::AudioTrack track;
  track.path = path.string();
  auto analysed = analyze(path, Loudness::measure, Waveform::skip, -60.0);
  EXPECT_TRUE(analysed.has_value());
  if (analysed) track.sourceinfo = analysed->info;
  return track;
}

// Files in the folder, by name.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  // Hidden files are listed too, which matters because a bounce writes under a name that starts
  // with a dot. The set lets two folder states be compared with ==.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A file that cannot be opened reads as an empty string, so a vanished file fails a comparison
// with its expected text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// flac's own decode, as raw 24-bit little-endian samples scaled to [-1, 1).
std::vector<float> decode_flac(const std::filesystem::path& flac) {
  // The raw file lies beside the FLAC while it is read and is removed below, so the folder ends up
  // as it was.
  const auto raw = flac.parent_path() / "decoded.raw";
  EXPECT_TRUE(run("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " +
                  shell_quote(raw) + " " + shell_quote(flac)));
  std::ifstream in(raw, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  std::filesystem::remove(raw);
  std::vector<float> samples;
  // Channels stay interleaved in the result. An incomplete sample at the end would be dropped,
  // which the callers' size checks can reveal.
  for (std::size_t at = 0; at + 3 <= bytes.size(); at += 3) {
    std::int32_t v = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16);
    // Folds the upper half of the 24-bit range to negative values: 0xFFFFFF is 16777215, minus
    // 16777216 gives -1, and 0x800000 becomes -8388608, which scales to exactly -1.0.
    if (v >= (1 << 23)) v -= (1 << 24);
    samples.push_back(static_cast<float>(v) / 8388608.0f);
  }
  return samples;
}

// Trailing line ends are stripped so that callers can compare the value with an exact string.
std::string metaflac(const std::filesystem::path& flac, const std::string& option) {
  std::string out = capture("metaflac " + option + " " + shell_quote(flac));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Fade gain at position x, where 0 is silent and 1 is full. A fade-out uses the same curves by
// passing the distance left to the end, so it mirrors the fade-in.
double curve(FadeCurve c, double x) {
  x = std::clamp(x, 0.0, 1.0);
  switch (c) {
    case FadeCurve::EqualPower:
      return std::sqrt(x);
    case FadeCurve::Linear:
      return x;
    case FadeCurve::Exponential:
      // Subtracting 0.001 and dividing by 0.999 stretches the curve to reach exactly 0 at x = 0
      // and 1 at x = 1. Halfway it gives (0.0316 - 0.001) / 0.999, about 0.031.
      return (std::pow(0.001, 1.0 - x) - 0.001) / 0.999;
    case FadeCurve::SCurve:
      return x * x * (3.0 - 2.0 * x);
  }
  return x;
}

// Gain envelope interpolated in dB between points placed in file seconds.
double envelope_gain(const std::vector<model::AutomationPoint>& points, double t) {
  // No points means unity gain. Otherwise the first point's gain holds before it and the last
  // point's gain holds after it.
  if (points.empty()) return 1.0;
  double db = points.front().gain_db;
  if (t >= points.back().position_s) {
    db = points.back().gain_db;
  } else {
    for (std::size_t k = 1; k < points.size(); ++k) {
      // The open lower and closed upper bound mean a matching segment has a length above zero, so
      // two points at one position cannot cause a division by zero. With points (1.5 s, 0 dB) and
      // (2.5 s, -12 dB), t = 2.0 gives f = 0.5 and -6 dB, a gain of about 0.501.
      if (t > points[k - 1].position_s && t <= points[k].position_s) {
        const double f =
            (t - points[k - 1].position_s) / (points[k].position_s - points[k - 1].position_s);
        db = points[k - 1].gain_db + (points[k].gain_db - points[k - 1].gain_db) * f;
      }
    }
  }
  return std::pow(10.0, db / 20.0);
}

// One render setup. The name becomes part of the test's name, so it may hold only letters, digits
// and underscores. Times are in seconds of the source file, not of the render.
struct RenderCase {
  const char* name;
  int channels;
  double start_s;
  double end_s;  // 0: to the file's end
  double fadein_s;
  FadeCurve fadein_curve;
  double fadeout_s;  // 0: the 256-frame equal-power fade
  FadeCurve fadeout_curve;
  std::vector<model::AutomationPoint> points;
  model::Equalizer eq;
};

model::Equalizer eq_of(bool enabled, std::vector<model::Band> bands) {
  return model::Equalizer{enabled, std::move(bands)};
}
// Centred on the 1000 Hz tone of the stereo source's second channel, so the boost shows clearly
// there. That tone rises from 0.3 to about 0.6, still low enough that no peak reduction sets in.
const model::Band kPeak{model::BandKind::Peak,       1000.0f, 6.0f, 1.0f, true,
                        model::CutType::Butterworth, 12};
// The same band switched off, for an equalizer that is enabled but has nothing to do.
const model::Band kOffPeak{model::BandKind::Peak,       1000.0f, 6.0f, 1.0f, false,
                           model::CutType::Butterworth, 12};

class BounceRender : public ::testing::TestWithParam<RenderCase> {};

// The decoded file equals source × start ramp × fades × automation, then
// EQ, for the trimmed region only; the track volume plays no part. The ramp
// rises from every trim start, 0 included, with or without a fade-in.
TEST_P(BounceRender, DecodedFileEqualsTheExpectedRender) {
  const RenderCase& c = GetParam();
  TempDir dir;
  const auto source = dir / "take.wav";
  // The two channels differ in frequency, level and phase, so swapped or mixed channels would show
  // up as large errors.
  const std::string expr =
      c.channels == 1 ? "0.4*sin(2*PI*441*t)" : "0.4*sin(2*PI*441*t)|0.3*sin(2*PI*1000*t+1)";
  ASSERT_TRUE(make_audio(source, "aevalsrc=" + expr + ":s=48000:d=4", "-c:a pcm_s16le"));
  const std::vector<float> input = read_wav_with_python(source);
  std::filesystem::remove(source.native() + ".f32");

  model::AudioTrack track = analysed_track(source);
  track.start = seconds(c.start_s);
  // An end of 0 stands for the end of the file, here and in the expected length below.
  track.end = seconds(c.end_s);
  track.fadein = seconds(c.fadein_s);
  track.fadeincurve = c.fadein_curve;
  track.fadeout = seconds(c.fadeout_s);
  track.fadeoutcurve = c.fadeout_curve;
  track.envelope.points = c.points;
  track.equalizer = c.eq;
  // This is a gain of about 0.316. If it leaked into the render, a 0.4 peak would be off by about
  // 0.27, far beyond the tolerance.
  track.volume = std::pow(10.0, -10.0 / 20.0);  // must not reach the file

  // The result has two layers: the outer one holds an error when the bounce failed, the inner one
  // is empty when it was cancelled. Both must be checked before the result is used.
  auto done = bounce(track, kNever, -60.0);
  ASSERT_TRUE(done.has_value()) << user_text(done.error());
  ASSERT_TRUE(done->has_value());
  const BounceResult& result = **done;
  EXPECT_EQ(result.reduction_db, 0.0);
  EXPECT_EQ(result.path, dir / "take bounced 1.flac");

  // From here the expected render is computed in source frames. For the trimmed mono case start is
  // 48000, end 144000, the fade-in 24000 and the fade-out 12000 frames, so 96000 frames must come
  // out.
  const std::uint64_t length = 4 * kRate;
  const auto start = static_cast<std::uint64_t>(c.start_s * kRate);
  // An end past the file is cut to its length: 9 s would be frame 432000 and becomes 192000.
  const std::uint64_t end =
      c.end_s == 0.0 ? length : std::min<std::uint64_t>(c.end_s * kRate, length);
  const std::uint64_t fade_in = static_cast<std::uint64_t>(c.fadein_s * kRate);
  const std::uint64_t fade_out = c.fadeout_s == 0.0 ? 256 : c.fadeout_s * kRate;
  const FadeCurve out_curve = c.fadeout_s == 0.0 ? FadeCurve::EqualPower : c.fadeout_curve;
  // The filter is applied only when the equalizer is on and at least one band is enabled. In the
  // other cases the expected samples bypass it altogether.
  const bool eq_on = c.eq.enabled && std::any_of(c.eq.bands.begin(), c.eq.bands.end(),
                                                 [](const model::Band& b) { return b.enabled; });
  // The filter carries state from sample to sample, so one instance serves the whole loop and must
  // see the frames in order, beginning with the first frame after the trim.
  EqFilter filter(c.channels, coeffs(c.eq, kRate));

  const std::vector<float> output = decode_flac(result.path);
  // Stops the test on a wrong length, since the loop below indexes the output by the expected one.
  ASSERT_EQ(output.size(), (end - start) * c.channels);
  EXPECT_EQ(result.info.frames, end - start);
  double worst = 0.0;
  std::uint64_t worst_at = 0;
  for (std::uint64_t i = start; i < end; ++i) {
    // Start ramp over 256 frames, equal-power: the first frame is silent, frame 64 has gain 0.5
    // and from frame 256 on it is 1.
    double gain = std::sqrt(std::min(1.0, double(i - start) / 256.0));
    // Ramp and fade combine by taking the smaller gain, not by multiplying. Frame 64 of the
    // 24000-frame linear fade has min(0.5, 0.0027) = 0.0027.
    if (fade_in > 0 && i - start < fade_in) {
      gain = std::min(gain, curve(c.fadein_curve, double(i - start) / fade_in));
    }
    // The distance counts the current frame, so the last frame is at 1 and not 0. With the
    // 256-frame fade its gain is sqrt(1/256) = 0.0625, and the render does not end on a forced
    // zero.
    if (end - i <= fade_out) gain = std::min(gain, curve(out_curve, double(end - i) / fade_out));
    // Uses the frame's place in the source, not in the render, so a trim does not shift the
    // automation.
    gain *= envelope_gain(c.points, double(i) / kRate);
    for (int k = 0; k < c.channels; ++k) {
      float expected = static_cast<float>(input[i * c.channels + k] * gain);
      // The equalizer comes after the gains, so it also shapes the faded edges. The filter is
      // advanced once per frame, before the first channel, and then run for each channel.
      if (eq_on) {
        if (k == 0) filter.next_frame();
        expected = filter.process(k, expected);
      }
      // Keeps just the largest error and its frame, so a broken render yields one message instead
      // of one per sample.
      const double error = std::abs(output[(i - start) * c.channels + k] - expected);
      if (error > worst) {
        worst = error;
        worst_at = i;
      }
    }
  }
  EXPECT_LT(worst, kTolerance) << "at source frame " << worst_at;
}

// The cases start from a plain full render and then add trims, fades, automation and the
// equalizer. The lambda turns the case name into the test name, so a failure can be found without
// counting parameters.
INSTANTIATE_TEST_SUITE_P(
    Cases, BounceRender,
    ::testing::Values(
        RenderCase{
            "whole_file_stereo", 2, 0, 0, 0, FadeCurve::EqualPower, 0, FadeCurve::Linear, {}, {}},
        RenderCase{"trimmed_mono_with_fades",
                   1,
                   1.0,
                   3.0,
                   0.5,
                   FadeCurve::Linear,
                   0.25,
                   FadeCurve::SCurve,
                   {},
                   {}},
        RenderCase{"exponential_fades_end_past_length",
                   2,
                   0.5,
                   9.0,
                   0.1,
                   FadeCurve::Exponential,
                   0.3,
                   FadeCurve::Exponential,
                   {},
                   {}},
        // Points sit in file seconds: with a trim at 1 s the first ramp
        // starts 0.5 s into the render.
        RenderCase{"automation_in_file_seconds",
                   2,
                   1.0,
                   0,
                   0,
                   FadeCurve::EqualPower,
                   0,
                   FadeCurve::EqualPower,
                   {{1.5f, 0.0f}, {2.5f, -12.0f}, {3.0f, 3.0f}},
                   {}},
        RenderCase{"eq_in_full_from_the_first_sample",
                   2,
                   0.25,
                   0,
                   0,
                   FadeCurve::EqualPower,
                   0,
                   FadeCurve::EqualPower,
                   {},
                   eq_of(true, {kPeak})},
        RenderCase{"disabled_eq_leaves_samples",
                   2,
                   0,
                   0,
                   0,
                   FadeCurve::EqualPower,
                   0,
                   FadeCurve::EqualPower,
                   {},
                   eq_of(false, {kPeak})},
        RenderCase{"eq_without_enabled_bands_leaves_samples",
                   1,
                   0,
                   0,
                   0,
                   FadeCurve::EqualPower,
                   0,
                   FadeCurve::EqualPower,
                   {},
                   eq_of(true, {kOffPeak})}),
    [](const auto& info) { return std::string(info.param.name); });

// Lets the flac tools, rather than the project's own reader, judge the header and the stream. The
// 44100 Hz source also covers a rate other than that of the render cases.
TEST(Bounce, FileIs24BitFlacThatFlacAndMetaflacAccept) {
  TempDir dir;
  const auto source = dir / "tone.wav";
  ASSERT_TRUE(make_audio(source, "sine=f=440:r=44100:d=3", "-ac 2"));
  model::AudioTrack track = analysed_track(source);
  track.end = seconds(2.5);

  auto done = bounce(track, kNever, -60.0);
  ASSERT_TRUE(done.has_value()) << user_text(done.error());
  ASSERT_TRUE(done->has_value());
  const auto& path = (*done)->path;
  EXPECT_TRUE(run("flac -t -s " + shell_quote(path)));
  EXPECT_EQ(metaflac(path, "--show-bps"), "24");
  // Equal minimum and maximum mean a fixed block size. FLAC leaves the last block out of the
  // minimum: 110250 frames are 26 full blocks of 4096 and a final one of 3754.
  EXPECT_EQ(metaflac(path, "--show-min-blocksize"), "4096");
  EXPECT_EQ(metaflac(path, "--show-max-blocksize"), "4096");
  EXPECT_EQ(metaflac(path, "--show-sample-rate"), "44100");
  EXPECT_EQ(metaflac(path, "--show-channels"), "2");
  // 2.5 s at 44100 Hz are 110250 frames, counted per channel, so two channels do not double it.
  EXPECT_EQ(metaflac(path, "--show-total-samples"), "110250");
  const std::string md5 = metaflac(path, "--show-md5sum");
  EXPECT_EQ(md5.size(), 32u);
  // FLAC uses an all-zero MD5 to say that none was computed, so this shows that the header was
  // filled in after encoding.
  EXPECT_NE(md5, std::string(32, '0'));

  EXPECT_EQ((*done)->checksum, *model::checksum(path));
  EXPECT_EQ((*done)->info.frames, 110250u);
  EXPECT_EQ((*done)->info.samplerate, 44100u);
  EXPECT_EQ((*done)->info.codec, "FLAC");
  ASSERT_TRUE((*done)->waveform.has_value());
}

// What the bounce reports about its new file equals an analysis of that file,
// without the file being decoded again: loudness, sound start and end and the
// waveform measured on the written samples, the true peak derived from the
// render and the gain (or measured where a sample was changed otherwise).
struct ReportCase {
  const char* name;
  const char* source;  // lavfi source
  const char* encode;  // ffmpeg output options
  bool eq;
};

// Each case compares the figures gathered during a bounce with those from a separate reading of
// the finished file.
class BounceReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(BounceReport, EqualsAnAnalysisOfTheNewFile) {
  const ReportCase& c = GetParam();
  TempDir dir;
  const auto source = dir / "take.wav";
  ASSERT_TRUE(make_audio(source, c.source, c.encode));
  model::AudioTrack track = analysed_track(source);
  track.fadein = seconds(0.25);
  track.fadeout = seconds(0.5);
  if (c.eq) {
    track.equalizer.bands = {{model::BandKind::LowShelf, 200.0f, 6.0f},
                             {model::BandKind::Peak, 3000.0f, 4.0f, 2.0f}};
  }
  // The last argument must match the one given to analyze below, or the sound start and end would
  // not be comparable.
  auto done = bounce(track, kNever, -50.0);
  ASSERT_TRUE(done.has_value()) << user_text(done.error());
  ASSERT_TRUE(done->has_value());
  const BounceResult& result = **done;

  auto analysed = analyze(result.path, Loudness::measure, Waveform::build, -50.0);
  ASSERT_TRUE(analysed.has_value());
  ASSERT_TRUE(analysed->info.has_value());
  const model::AudioSourceInfo& want = *analysed->info;
  const model::AudioSourceInfo& got = result.info;
  // Exact equality is intended: both sides measure the same written samples. The true peak is the
  // one figure compared with a tolerance.
  EXPECT_EQ(got.loudness, want.loudness);
  EXPECT_EQ(got.channels, want.channels);
  EXPECT_EQ(got.samplerate, want.samplerate);
  EXPECT_EQ(got.bitdepth, want.bitdepth);
  EXPECT_EQ(got.codec, want.codec);
  EXPECT_EQ(got.extension, want.extension);
  EXPECT_EQ(got.filesize, want.filesize);
  EXPECT_EQ(got.frames, want.frames);
  EXPECT_EQ(got.soundstart, want.soundstart);
  EXPECT_EQ(got.soundend, want.soundend);
  ASSERT_TRUE(got.truepeakdb && want.truepeakdb);
  // Derived from the render: the written samples differ from it only by the
  // 24-bit rounding.
  EXPECT_NEAR(*got.truepeakdb, *want.truepeakdb, 1e-3);
  // Both waveforms must exist before they are dereferenced, and two missing ones would otherwise
  // prove nothing.
  ASSERT_TRUE(result.waveform && analysed->waveform);
  EXPECT_EQ(*result.waveform, *analysed->waveform);
  EXPECT_EQ(result.checksum, *model::checksum(result.path));
}

// The float encoding is needed where samples exceed full scale or are infinite, which 16-bit files
// cannot store. The 1.6 sine peaks at about +4.1 dB, so its reported peak must include a reduction
// of about 5.1 dB. The backslash before a comma keeps ffmpeg from taking it as a separator between
// filters.
INSTANTIATE_TEST_SUITE_P(
    Cases, BounceReport,
    ::testing::Values(
        ReportCase{"quiet_stereo", "sine=f=330:r=48000:d=3,volume=0.3", "-ac 2", false},
        ReportCase{"loud_with_eq", "sine=f=120:r=44100:d=3", "-ac 2 -c:a pcm_f32le", true},
        ReportCase{"mono_with_silence",
                   "aevalsrc=0.8*sin(2*PI*500*t)*between(t\\,1\\,2):s=48000:d=3", "-c:a pcm_f32le",
                   false},
        ReportCase{"over_full_scale_float_source", "aevalsrc=1.6*sin(2*PI*50*t):s=48000:d=2",
                   "-c:a pcm_f32le", false},
        // An infinite sample: the peak is measured on the written samples.
        ReportCase{"infinite_sample",
                   "aevalsrc=0.5*sin(2*PI*440*t)+if(eq(n\\,1000)\\,1/0\\,0):s=48000:d=2",
                   "-c:a pcm_f32le", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The reduction is the peak's distance above -1 dBTP, or 0 below it: 0.5 is about -6 dB and stays,
// +2 dB needs 3 dB, and an amplitude of 1000 is +60 dB and needs 61 dB.
struct PeakCase {
  const char* name;
  double amplitude;  // of a 100 Hz sine, so the true peak is the amplitude
  double reduction_db;
};

class BouncePeak : public ::testing::TestWithParam<PeakCase> {};

// Renders that peak above -1 dBTP are brought down to it with one static gain.
TEST_P(BouncePeak, StaticGainBringsTheTruePeakToMinusOne) {
  const PeakCase& c = GetParam();
  TempDir dir;
  const auto source = dir / "loud.wav";
  // to_string keeps six decimals, so the +2 dB case becomes 1.258925, which is close enough for
  // the tolerances below.
  ASSERT_TRUE(make_audio(source,
                         "aevalsrc=" + std::to_string(c.amplitude) + "*sin(2*PI*100*t):s=48000:d=2",
                         "-c:a pcm_f32le"));
  auto done = bounce(analysed_track(source), kNever, -60.0);
  ASSERT_TRUE(done.has_value()) << user_text(done.error());
  ASSERT_TRUE(done->has_value());
  const BounceResult& result = **done;
  EXPECT_NEAR(result.reduction_db, c.reduction_db, 0.05);

  const std::vector<float> output = decode_flac(result.path);
  ASSERT_FALSE(output.empty());
  // At 48000 Hz one cycle of 100 Hz has 480 samples and its crest falls exactly on sample 120, so
  // the largest sample equals the sine's amplitude.
  float peak = 0.0f;
  for (const float s : output) peak = std::max(peak, std::abs(s));
  // For a reduction of 60 dB or more a silent file is expected, although the reported reduction is
  // still about 61 dB. Below that the gain follows from the reported value: 3 dB gives about
  // 0.708, and 1.259 × 0.708 is about 0.891.
  const double expected_gain =
      c.reduction_db >= 60.0 ? 0.0 : std::pow(10.0, -result.reduction_db / 20.0);
  EXPECT_NEAR(peak, std::min(1.0, c.amplitude * expected_gain), 1e-4);
  // The unreduced case does not peak at -1 dBTP and the silent one has no peak to meter, so both
  // are left out here.
  if (c.reduction_db > 0.0 && c.reduction_db < 60.0) {
    // ffmpeg's own meter agrees that the file now peaks at -1 dBTP.
    const std::string log = capture("ffmpeg -nostdin -hide_banner -i " + shell_quote(result.path) +
                                    " -af ebur128=peak=true -f null - 2>&1");
    // The meter prints its summary last, so the search runs from the end of the log. ffmpeg logs
    // to the error stream, which is why the command redirects it.
    const auto at = log.rfind("Peak:");
    ASSERT_NE(at, std::string::npos);
    // Skips the five characters of the label. stod ignores the blanks that follow and stops before
    // the unit.
    EXPECT_NEAR(std::stod(log.substr(at + 5)), -1.0, 0.3);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BouncePeak,
                         ::testing::Values(PeakCase{"below_minus_one", 0.5, 0.0},
                                           PeakCase{"at_plus_two", std::pow(10.0, 2.0 / 20.0), 3.0},
                                           PeakCase{"at_plus_sixty", 1000.0, 61.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The source's analysed true peak only picks between encoding while the
// render is measured and encoding after it; a file whose analysis is missing
// or understates its peak (replaced since, say) must give the same file.
struct PeakGuessCase {
  // The guessed peak replaces the analysed one, and an empty value removes it.
  const char* name;
  const char* source;  // lavfi source, 32-bit float WAV
  std::optional<double> guessed_peak_db;
};

class BouncePeakGuess : public ::testing::TestWithParam<PeakGuessCase> {};

TEST_P(BouncePeakGuess, GivesTheSameFileAsTheAnalysedPeak) {
  const PeakGuessCase& c = GetParam();
  TempDir dir;
  const auto source = dir / "take.wav";
  ASSERT_TRUE(make_audio(source, c.source, "-c:a pcm_f32le"));
  model::AudioTrack track = analysed_track(source);
  track.fadein = seconds(0.25);
  track.equalizer.bands = {{model::BandKind::LowShelf, 200.0f, 3.0f}};
  // Copied after the fade and equalizer are set, so the two tracks differ in the peak alone and
  // any difference in the files comes from it.
  model::AudioTrack guessed = track;
  guessed.sourceinfo->truepeakdb = c.guessed_peak_db;

  // This bounce takes the first name and the next one the second, so paths are left out of the
  // comparison and checksums stand for the content.
  auto want = bounce(track, kNever, -50.0);
  ASSERT_TRUE(want.has_value() && want->has_value());
  auto got = bounce(guessed, kNever, -50.0);
  ASSERT_TRUE(got.has_value()) << user_text(got.error());
  ASSERT_TRUE(got->has_value());
  const BounceResult& a = **want;
  const BounceResult& b = **got;
  EXPECT_EQ(b.checksum, a.checksum);
  // Where the file had to be written twice, this makes sure that the reported checksum belongs to
  // the one that stayed on disk.
  EXPECT_EQ(b.checksum, *model::checksum(b.path));
  EXPECT_EQ(b.reduction_db, a.reduction_db);
  EXPECT_EQ(b.info.truepeakdb, a.info.truepeakdb);
  EXPECT_EQ(b.info.loudness, a.info.loudness);
  EXPECT_EQ(b.info.frames, a.info.frames);
  EXPECT_EQ(b.info.filesize, a.info.filesize);
  EXPECT_EQ(b.waveform, a.waveform);
  EXPECT_EQ(names_in(dir.path()).size(), 3u);  // the source and two bounces, nothing left over
}

// A guess of -40 dB is far below the loud source's analysed peak of about +2 dB, so trusting it
// would leave out the reduction.
INSTANTIATE_TEST_SUITE_P(
    Cases, BouncePeakGuess,
    ::testing::Values(
        // Quiet: the analysed peak lets the render be encoded as it is measured.
        PeakGuessCase{"quiet_without_analysed_peak", "aevalsrc=0.3*sin(2*PI*440*t):s=48000:d=2",
                      std::nullopt},
        // Loud, and so reduced: the understated peak's file is written again.
        PeakGuessCase{"loud_with_understated_peak", "aevalsrc=1.26*sin(2*PI*100*t):s=48000:d=2",
                      -40.0},
        // An infinite sample: the peak must be measured on the written samples.
        PeakGuessCase{"infinite_sample_with_understated_peak",
                      "aevalsrc=0.3*sin(2*PI*440*t)+if(eq(n\\,1000)\\,1/0\\,0):s=48000:d=2",
                      -40.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The files in `present` exist before the bounce file is created. The source itself is needed only
// as a name and is often not among them.
struct NamingCase {
  const char* name;
  std::string source;
  std::vector<std::string> present;
  std::string expected;
};

class BounceNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(BounceNaming, PublishesUnderTheFirstFreeName) {
  const NamingCase& c = GetParam();
  TempDir dir;
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // names are searched.
  for (const auto& name : c.present) std::ofstream(dir / name) << "x";
  auto created = create_bounce_file(dir / c.source);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(created->path().parent_path(), dir.path());
  // A reverse search limited to position 0 tests whether the name starts with a dot.
  EXPECT_EQ(created->path().filename().string().rfind('.', 0), 0u) << "hidden while written";
  auto published = publish_bounce_file(created->path(), dir / c.source);
  ASSERT_TRUE(published.has_value()) << published.error().message();
  EXPECT_EQ(*published, dir / c.expected);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / c.expected));
  // Publishing moves the file: its working name is gone once the final one exists.
  EXPECT_FALSE(std::filesystem::exists(created->path()));
  for (const auto& name : c.present) {
    EXPECT_EQ(read_text(dir / name), "x") << name << " is never replaced";
  }
}

// A trailing " bounced " followed by digits alone is removed from the stem, once, and then the
// lowest free number from 1 is taken. So "take bounced 2" becomes "take", and with 1 and 2 present
// the result is 3. "a bounced 1 bounced 7" loses just its last part and becomes "a bounced 1
// bounced 1". A stem that is not valid UTF-8 is replaced by "track".
INSTANTIATE_TEST_SUITE_P(
    Cases, BounceNaming,
    ::testing::Values(
        NamingCase{"first", "take.wav", {}, "take bounced 1.flac"},
        NamingCase{"next_free", "take.wav", {"take bounced 1.flac"}, "take bounced 2.flac"},
        NamingCase{"gap_is_reused", "take.wav", {"take bounced 2.flac"}, "take bounced 1.flac"},
        NamingCase{"bounce_of_a_bounce_counts_on",
                   "take bounced 2.flac",
                   {"take bounced 1.flac", "take bounced 2.flac"},
                   "take bounced 3.flac"},
        NamingCase{
            "word_without_digits_stays", "song bounced.wav", {}, "song bounced bounced 1.flac"},
        NamingCase{"digits_and_letter_stay",
                   "song bounced 12a.wav",
                   {},
                   "song bounced 12a bounced 1.flac"},
        NamingCase{"nothing_after_the_word_stays",
                   "song bounced .wav",
                   {},
                   "song bounced  bounced 1.flac"},
        NamingCase{"last_occurrence_counts",
                   "a bounced 1 bounced 7.wav",
                   {},
                   "a bounced 1 bounced 1.flac"},
        NamingCase{"stem_not_utf8", "\xff\xfe.wav", {}, "track bounced 1.flac"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no parent folder in the source path the result must not gain a separator or a "./" prefix.
TEST(Bounce, NameWithoutFolderStaysBare) {
  EXPECT_EQ(bounce_path("take.wav", 4), std::filesystem::path("take bounced 4.flac"));
}

TEST(Bounce, ANameTakenWhileCreatingMovesOn) {
  // A dangling link also occupies its name: exclusive creation never writes
  // through it.
  TempDir dir;
  // An existence check follows links and would call this name free, because the target is missing.
  // Creation has to fail on the link itself for the search to reach number 2.
  std::filesystem::create_symlink(dir / "missing" / "x", dir / "take bounced 1.flac");
  auto created = create_bounce_file(dir / "take.wav");
  ASSERT_TRUE(created.has_value());
  auto published = publish_bounce_file(created->path(), dir / "take.wav");
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(*published, dir / "take bounced 2.flac");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "take bounced 1.flac"));
}

// The name also selects the setup in the test body. A new case needs its own branch there,
// otherwise the intact track bounces and the test fails.
struct BounceErrorCase {
  const char* name;
  std::string expected;
};

class BounceErrors : public ::testing::TestWithParam<BounceErrorCase> {};

TEST_P(BounceErrors, FailWithTheirTextAndLeaveNoFile) {
  const BounceErrorCase& c = GetParam();
  TempDir dir;
  const auto stereo = dir / "take.wav";
  ASSERT_TRUE(make_audio(stereo, "sine=r=48000:d=1", "-ac 2"));
  model::AudioTrack track = analysed_track(stereo);
  const std::string name = c.name;
  // The branches start from a valid stereo track and spoil one thing, so the expected text can be
  // traced to a single cause.
  if (name == "no_source_info") track.sourceinfo.reset();
  if (name == "rate_zero") track.sourceinfo->samplerate = 0;
  if (name == "frames_zero") track.sourceinfo->frames = 0;
  if (name == "missing_file") track.path = (dir / "gone.wav").string();
  // The track keeps the source information of the stereo file, so the six channels in the message
  // must come from the opened file and not from the stored values.
  if (name == "six_channels") {
    ASSERT_TRUE(make_audio(dir / "six.wav", "sine=r=48000:d=1", "-ac 6"));
    track.path = (dir / "six.wav").string();
  }
  if (name == "end_before_start") {
    track.start = seconds(0.8);
    track.end = seconds(0.5);
  }
  if (name == "start_past_length") track.start = seconds(2.0);
  if (name == "no_audio") {
    ASSERT_TRUE(make_audio(dir / "empty.wav", "sine=r=48000:d=1", "-t 0 -ac 2"));
    track.path = (dir / "empty.wav").string();
  }
  // Taken after the branches have added their own files, so any difference afterwards is something
  // the bounce left behind.
  const auto before = names_in(dir.path());

  auto done = bounce(track, kNever, -60.0);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(user_text(done.error()), c.expected);
  EXPECT_EQ(names_in(dir.path()), before);
}

// A start beyond the file's end gives the same text as a reversed trim, since the end is cut to
// the file's length first.
INSTANTIATE_TEST_SUITE_P(
    Cases, BounceErrors,
    ::testing::Values(
        BounceErrorCase{"no_source_info", "Analyze the track first"},
        BounceErrorCase{"rate_zero", "Analyze the track first"},
        BounceErrorCase{"frames_zero", "Analyze the track first"},
        BounceErrorCase{"missing_file", "FailedToOpenFile"},
        BounceErrorCase{"six_channels", "Only mono and stereo files can be bounced (6 channels)"},
        BounceErrorCase{"end_before_start", "Nothing to bounce: end is not after start"},
        BounceErrorCase{"start_past_length", "Nothing to bounce: end is not after start"},
        BounceErrorCase{"no_audio", "Decoded no audio"}),
    [](const auto& info) { return std::string(info.param.name); });

// A corrupt frame count in the project must not size anything: the render
// simply runs to the end of the file.
TEST(Bounce, AnAbsurdFrameCountRendersToTheFilesEnd) {
  TempDir dir;
  const auto source = dir / "take.wav";
  ASSERT_TRUE(make_audio(source, "sine=r=48000:d=1", "-ac 2"));
  // The second value is the largest the type holds, so any addition or multiplication on it would
  // wrap around. The first is still far larger than any buffer could be.
  for (const std::uint64_t frames :
       {std::uint64_t{1'000'000'000'000'000'000}, std::numeric_limits<std::uint64_t>::max()}) {
    model::AudioTrack track = analysed_track(source);
    track.sourceinfo->frames = frames;
    auto done = bounce(track, kNever, -60.0);
    ASSERT_TRUE(done.has_value()) << user_text(done.error());
    ASSERT_TRUE(done->has_value());
    EXPECT_EQ((*done)->info.frames, 48000u);
    std::filesystem::remove((*done)->path);
  }
}

TEST(Bounce, ACancelAtEveryCheckPointLeavesNoFile) {
  TempDir dir;
  const auto source = dir / "take.wav";
  ASSERT_TRUE(make_audio(source, "sine=r=48000:d=0.5", "-ac 2"));
  const model::AudioTrack track = analysed_track(source);

  // The first run never cancels and counts how often the bounce asks. The loop then repeats the
  // bounce and cancels at each of those points in turn.
  int checks = 0;
  auto counted = bounce(
      track, [&] { return ++checks, false; }, -60.0);
  ASSERT_TRUE(counted.has_value() && counted->has_value());
  std::filesystem::remove((*counted)->path);
  // Guards against a loop with next to nothing to test if the bounce asked too rarely.
  ASSERT_GT(checks, 4);

  for (int k = 1; k <= checks; ++k) {
    int seen = 0;
    // Once true, the answer stays true, as with a real cancel. If this run asked fewer than k
    // times it would finish, and the check for an empty result would fail.
    auto done = bounce(
        track, [&] { return ++seen >= k; }, -60.0);
    // A cancel is not an error: the outer result holds a value and the optional inside it is
    // empty.
    ASSERT_TRUE(done.has_value()) << "check " << k << ": " << user_text(done.error());
    EXPECT_FALSE(done->has_value()) << "check " << k;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"take.wav"}) << "check " << k;
  }
}

// The bounces run one after the other, so the second one finds the first name taken.
TEST(Bounce, TwoBouncesOfOneSourceGetTwoFiles) {
  TempDir dir;
  const auto source = dir / "take.wav";
  ASSERT_TRUE(make_audio(source, "sine=r=48000:d=0.5", "-ac 2"));
  const model::AudioTrack track = analysed_track(source);
  auto first = bounce(track, kNever, -60.0);
  auto second = bounce(track, kNever, -60.0);
  ASSERT_TRUE(first.has_value() && first->has_value());
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ((*first)->path, dir / "take bounced 1.flac");
  EXPECT_EQ((*second)->path, dir / "take bounced 2.flac");
}

// Child process: bounces with files limited to 16 KiB and exits with 0 when
// the bounce failed on the write and left only the source behind.
[[noreturn]] void bounce_under_file_size_limit(const model::AudioTrack& track,
                                               const std::filesystem::path& folder) {
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with an error that the bounce can report.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = 16384;
  limit.rlim_max = 16384;
  setrlimit(RLIMIT_FSIZE, &limit);
  auto done = bounce(track, kNever, -60.0);
  // The error may be read only when there is no value, hence the order of the two conditions.
  const bool failed = !done.has_value() && done.error().failure == BounceFailure::file_system;
  const bool clean = names_in(folder) == std::set<std::string>{"noise.wav"};
  // Ends the child at once, without exit handlers or static destructors set up by the parent. The
  // exit code is the one thing handed back.
  std::_Exit(failed && clean ? 0 : 1);
}

// Child process: bounces and is killed the moment the file being encoded
// holds its first bytes.
[[noreturn]] void bounce_killed_while_encoding(const model::AudioTrack& track,
                                               const std::filesystem::path& folder) {
  (void)bounce(
      track,
      [&] {
        // Uses the cancel check as a hook into the running encode. SIGKILL cannot be caught, so no
        // destructor or clean-up runs and the partial file stays. The source must be named
        // take.wav, or it would itself trigger the kill.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          if (entry.path().filename() != "take.wav" && entry.file_size() > 0) ::raise(SIGKILL);
        }
        return false;
      },
      -60.0);
  // Reached only when the bounce ended without being killed, and the normal exit then fails the
  // caller's expectation.
  std::_Exit(0);
}

TEST(BounceDeathTest, AKillWhileEncodingLeavesNoFileUnderABounceName) {
  TempDir dir;
  const auto source = dir / "take.wav";
  ASSERT_TRUE(make_audio(source, "sine=r=48000:d=1", "-ac 2"));
  const model::AudioTrack track = analysed_track(source);
  EXPECT_EXIT(bounce_killed_while_encoding(track, dir.path()), ::testing::KilledBySignal(SIGKILL),
              "");
  // A leftover may exist, but only under the hidden working name: a dot, the source's file name
  // and ".qvbounce-". A name such as "take bounced 1.flac" would fail here, as it must never show
  // a partial file.
  for (const std::string& name : names_in(dir.path())) {
    EXPECT_TRUE(name == "take.wav" || name.rfind(".take.wav.qvbounce-", 0) == 0) << name;
  }
}

// Moves the modification time into the past, so age limits can be tested without waiting.
void backdate(const std::filesystem::path& path, std::chrono::seconds age) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

// What a killed bounce leaves is removed by the next bounce of its folder;
// the file of a bounce still running there, and files not named as ours,
// stay.
TEST(BounceDeathTest, AKilledBouncesFileGoesAtTheNextBounceInItsFolder) {
  TempDir dir;
  const auto source = dir / "take.wav";
  ASSERT_TRUE(make_audio(source, "sine=r=48000:d=1", "-ac 2"));
  const model::AudioTrack track = analysed_track(source);
  EXPECT_EXIT(bounce_killed_while_encoding(track, dir.path()), ::testing::KilledBySignal(SIGKILL),
              "");
  std::vector<std::string> left;
  for (const std::string& name : names_in(dir.path())) {
    if (name != "take.wav") left.push_back(name);
  }
  // Makes sure that the kill left a file, since its removal is what the rest of the test checks.
  ASSERT_EQ(left.size(), 1u);
  backdate(dir / left[0], 2 * kLeftoverAgeAtBounce);
  // Stays alive through the bounce below, which is what marks its file as in use. It is made as
  // old as the leftover, so age alone cannot explain why it survives.
  auto running = create_bounce_file(source);
  ASSERT_TRUE(running.has_value());
  backdate(running->path(), 2 * kLeftoverAgeAtBounce);
  // Shares the prefix of a working file but not the form of its ending, so a match on the prefix
  // alone would wrongly delete it.
  const auto stranger = dir / ".take.wav.qvbounce-not-ours";
  std::ofstream(stranger) << "x";
  backdate(stranger, 2 * kLeftoverAgeAtBounce);

  auto bounced = bounce(
      track, [] { return false; }, -60.0);
  ASSERT_TRUE(bounced.has_value() && bounced->has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / left[0]));
  EXPECT_TRUE(std::filesystem::exists(running->path()));
  EXPECT_TRUE(std::filesystem::exists(stranger));
}

TEST(Bounce, AtStartOnlyUnlockedLeftoversOlderThanADayGo) {
  TempDir dir;
  std::vector<std::filesystem::path> files;
  // Each object is destroyed at the end of its pass, which gives up its hold on the file but
  // leaves the file in place, like a leftover.
  for (int i = 0; i < 3; ++i) {
    auto created = create_bounce_file(dir / "take.wav");
    ASSERT_TRUE(created.has_value());
    files.push_back(created->path());
  }
  auto held = create_bounce_file(dir / "take.wav");
  ASSERT_TRUE(held.has_value());
  // One hour on either side of the limit pins the age test: the first file is old enough and the
  // second is not. The third keeps its fresh time, and the held one is old but in use.
  backdate(files[0], kLeftoverAgeAtStart + std::chrono::hours(1));
  backdate(files[1], kLeftoverAgeAtStart - std::chrono::hours(1));
  backdate(held->path(), kLeftoverAgeAtStart + std::chrono::hours(1));
  // A link with our name is not ours to follow or remove.
  std::filesystem::create_symlink(files[2], dir / ".x.qvbounce-0123456789abcdef");

  // The return value counts removed files, here just the first one.
  EXPECT_EQ(remove_bounce_leftovers(dir.path(), kLeftoverAgeAtStart), 1u);
  EXPECT_FALSE(std::filesystem::exists(files[0]));
  EXPECT_TRUE(std::filesystem::exists(files[1]));
  EXPECT_TRUE(std::filesystem::exists(files[2]));
  EXPECT_TRUE(std::filesystem::exists(held->path()));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ".x.qvbounce-0123456789abcdef"));
  // A folder that does not exist counts as having no leftovers and raises no error.
  EXPECT_EQ(remove_bounce_leftovers(dir / "gone", kLeftoverAgeAtStart), 0u);
}

// Root passes every permission check, so the failing write comes from a file
// size limit, in a child process.
TEST(BounceDeathTest, AFailedWriteReportsAndRemovesThePartialFile) {
  TempDir dir;
  const auto source = dir / "noise.wav";
  // Noise hardly compresses, so two seconds of stereo are sure to exceed the child's 16 KiB limit.
  // The source is written before the limit is set, and in the parent.
  ASSERT_TRUE(make_audio(source, "anoisesrc=r=48000:a=0.3:d=2", "-ac 2"));
  const model::AudioTrack track = analysed_track(source);
  // The limit applies to the child alone, so later tests in this process can still write files of
  // any size.
  EXPECT_EXIT(bounce_under_file_size_limit(track, dir.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qv::dsp
