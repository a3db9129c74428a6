// Gains a hand-edited project holds beyond what the windows can set play at
// the bound from a track's first frame on the Virtual device's capture: an
// output volume above 1, a track volume above +30 dB, and an EQ band gain
// beyond ±24 dB, on a track and on an output. (What the load logs of them
// is the project file's test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dsp/audio_fixtures.h"
#include "model/project.h"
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
    {"OutputVolume100000", 0.001, [](model::Project& p) { p.outputs[0].volume = 100000.0; }, 0.001},
    {"OutputVolume31_6", 0.01, [](model::Project& p) { p.outputs[0].volume = 31.6; }, 0.01},
    {"TrackVolumeAbove30dB", 0.001, [](model::Project& p) { audio_of(p).volume = 1e6; },
     0.001 * 31.622776601683793},
    {"TrackEqGain1000000", 0.01,
     [](model::Project& p) { audio_of(p).equalizer.bands = {boost_at_1k(1e6f)}; }, 0.01 * kEqBound},
    {"OutputEqGain1000000", 0.01,
     [](model::Project& p) { p.outputs[0].equalizer.bands = {boost_at_1k(1e6f)}; },
     0.01 * kEqBound},
};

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

  const std::string printed = show(project, "go 0\nwait 1000\nquit\n");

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
}

INSTANTIATE_TEST_SUITE_P(Values, ShowGainBounds, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace gain_bounds
}  // namespace
}  // namespace qv::show
