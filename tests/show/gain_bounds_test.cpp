// Gains a hand-edited project holds beyond what the windows can set play at
// the bound from a track's first frame on the Virtual device's capture: an
// output volume above 1, a track volume above +30 dB, and an EQ band gain
// beyond ±24 dB, on a track and on an output. (What the load logs of them
// is the project file's test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "dsp/eq_filter.h"
#include "model/project.h"
#include "model/track_gain_shape.h"
#include "show/fixture.h"

namespace qv::show {
namespace {
namespace gain_bounds {

constexpr std::uint32_t kRateHz = 48000;
constexpr double kToneSeconds = 1.5;

struct UnsafeGain {
  const char* name;
  double tone;  // the file's peak
  std::function<void(model::Project&)> edit;
  double bounded_peak;  // the capture's peak at the bound
  // ffmpeg's filter that plays the file at the bound: what the capture must
  // sound like from its first cycle on.
  const char* at_the_bound;
};

model::Band boost_at_1k(float gain_db) {
  model::Band band;
  band.kind = model::BandKind::Peak;
  band.freq = 1000.0f;
  band.gain = gain_db;
  band.q = 1.0f;
  return band;
}

model::AudioTrack& audio_of(model::Project& project) {
  return std::get<model::AudioTrack>(project.cues[0].tracks[0].kind);
}

// +24 dB at the band's centre.
const double kEqBound = std::pow(10.0, 24.0 / 20.0);

const UnsafeGain kCases[] = {
    {"OutputVolume100000", 0.001, [](model::Project& p) { p.outputs[0].volume = 100000.0; }, 0.001,
     "anull"},
    {"OutputVolume31_6", 0.01, [](model::Project& p) { p.outputs[0].volume = 31.6; }, 0.01,
     "anull"},
    {"TrackVolumeAbove30dB", 0.001, [](model::Project& p) { audio_of(p).volume = 1e6; },
     0.001 * 31.622776601683793, "volume=30dB:precision=float"},
    {"TrackEqGain1000000", 0.01,
     [](model::Project& p) { audio_of(p).equalizer.bands = {boost_at_1k(1e6f)}; }, 0.01 * kEqBound,
     "equalizer=f=1000:t=q:w=1:g=24"},
    {"OutputEqGain1000000", 0.01,
     [](model::Project& p) { p.outputs[0].equalizer.bands = {boost_at_1k(1e6f)}; }, 0.01 * kEqBound,
     "equalizer=f=1000:t=q:w=1:g=24"},
};

// Interleaved stereo floats of an ffmpeg input.
std::vector<float> stereo_of(const std::string& input) {
  const std::string raw = dsp::testing::capture("ffmpeg -v error " + input + " -f f32le -ac 2 -");
  std::vector<float> samples(raw.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

// The peak of each 1 ms (one cycle of the tone) from the first sample above
// `floor`, for `cycles` cycles; fewer when the samples end first.
std::vector<float> cycle_peaks(const std::vector<float>& samples, float floor, std::size_t cycles) {
  const auto onset = std::ranges::find_if(samples, [&](float s) { return std::abs(s) > floor; });
  const std::size_t first = static_cast<std::size_t>(onset - samples.begin()) / 2 * 2;
  constexpr std::size_t kCycle = 2 * kRateHz / 1000;
  std::vector<float> peaks;
  for (std::size_t at = first; at + kCycle <= samples.size() && peaks.size() < cycles;
       at += kCycle) {
    float peak = 0.0f;
    for (std::size_t i = at; i < at + kCycle; ++i) peak = std::max(peak, std::abs(samples[i]));
    peaks.push_back(peak);
  }
  return peaks;
}

class ShowGainBounds : public testing::ShowTest,
                       public ::testing::WithParamInterface<UnsafeGain> {};

TEST_P(ShowGainBounds, PlaysAtTheBoundFromTheFirstFrame) {
  const UnsafeGain& c = GetParam();
  const auto tone = dir_ / "tone.wav";
  const std::string wave = std::to_string(c.tone) + "*sin(2*PI*1000*t)";
  ASSERT_TRUE(dsp::testing::make_audio(
      tone, "aevalsrc='" + wave + "|" + wave + "':s=48000:d=" + std::to_string(kToneSeconds),
      "-c:a pcm_f32le"));
  model::Cue cue;
  cue.id = "cue";
  cue.name = "Cue";
  cue.tracks = {
      testing::file_track("tone", tone, 2, static_cast<std::uint64_t>(kToneSeconds * kRateHz))};
  model::Project project = testing::virtual_show({cue});
  c.edit(project);

  // Played for a second of the device's own frames from the cue's start, not
  // for a second of wall time, which a loaded machine can spend before the
  // first block is rendered.
  auto run = start(project);
  ASSERT_TRUE(run);
  run->send("go 0");
  ASSERT_TRUE(run->wait_for(R"({"cue":"cue","event":"cue_playing"})")) << run->printed();
  EXPECT_TRUE(run->play_for(testing::kVirtualMain, kRateHz)) << run->printed();
  const std::string printed = finish(*run);

  const std::vector<float> samples = captured_stereo();
  ASSERT_GE(samples.size(), 2u * kRateHz / 2) << printed;
  // Every frame, the first ones included, stays at the bound (a little
  // filter overshoot allowed); 0.3 s after the onset it sounds at the bound.
  std::size_t loudest = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > std::abs(samples[loudest])) loudest = i;
  }
  EXPECT_LE(std::abs(samples[loudest]), c.bounded_peak * 1.1)
      << "frame " << loudest / 2 << " of " << samples.size() / 2;
  const auto onset =
      std::ranges::find_if(samples, [&](float s) { return std::abs(s) > c.bounded_peak * 0.01; });
  ASSERT_NE(onset, samples.end()) << "silent capture";
  const std::size_t from = static_cast<std::size_t>(onset - samples.begin()) + 2 * kRateHz * 3 / 10;
  const std::size_t to = from + 2 * kRateHz / 10;
  ASSERT_LE(to, samples.size()) << "the capture ends " << (samples.size() - from) / 2
                                << " frames after the onset";
  float settled = 0.0f;
  for (std::size_t i = from; i < to; ++i) settled = std::max(settled, std::abs(samples[i]));
  EXPECT_NEAR(20.0 * std::log10(settled / c.bounded_peak), 0.0, 0.5);

  // Cycle by cycle from the first, the level is the bound's: no blast that
  // comes down and no rise from below. The EQ's own build-up is in ffmpeg's
  // filter too; the track rises along its start ramp, and a band comes in as
  // every EQ change does, faded in from flat over the filter's crossfade, so
  // until both are done the level may only be lower.
  const std::vector<float> expected =
      stereo_of("-f lavfi -i " +
                dsp::testing::shell_quote("aevalsrc='" + wave + "|" + wave + "':s=48000:d=0.5") +
                " -af " + c.at_the_bound);
  const float floor = static_cast<float>(c.bounded_peak) * 0.01f;
  constexpr std::size_t kCycles = 400;
  const std::vector<float> want = cycle_peaks(expected, floor, kCycles);
  const std::vector<float> got = cycle_peaks(samples, floor, kCycles);
  ASSERT_EQ(want.size(), kCycles) << "ffmpeg made no reference";
  ASSERT_EQ(got.size(), kCycles) << printed;
  const bool eq = std::string_view(c.at_the_bound).starts_with("equalizer");
  const std::size_t fading =
      (std::max<std::size_t>(eq ? dsp::EqFilter::kCrossfadeFrames : 0, model::kStartRampFrames) +
       47) /
      48;
  std::size_t off = 0;
  std::string first_off;
  for (std::size_t k = 0; k < kCycles; ++k) {
    const double db = 20.0 * std::log10(got[k] / want[k]);
    if (std::abs(db) <= 0.5 || (k < fading && db < 0.0)) continue;
    if (off++ == 0) first_off = "cycle " + std::to_string(k) + " at " + std::to_string(db) + " dB";
  }
  EXPECT_EQ(off, 0u) << "cycles off the bound's level, the first: " << first_off;
}

INSTANTIATE_TEST_SUITE_P(Values, ShowGainBounds, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace gain_bounds
}  // namespace
}  // namespace qv::show
