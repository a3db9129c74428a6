/*
 * Checks how a project, its settings, the device table and the bridge names are gathered into the
 * one input the output reconcile works from, including its set of present keys and its unit
 * conversions.
 */
#include "state/output_reconcile.h"

#include <gtest/gtest.h>

namespace qv::state {
namespace {

TEST(ReconcileInput, CopiesOutputsSourcesSettingsAndThePresentKeys) {
  model::Project project;
  model::Output output;
  output.id = "o1";
  output.type = "Virtual";
  output.device = "virtual:a";
  project.outputs.push_back(output);
  model::TimecodeSource source;
  source.id = "tc";
  project.timecode_sources.push_back(source);
  project::Settings settings;
  settings.buffer_size = 256;
  settings.preferred_samplerate = 44100;
  // The two parts are seconds and nanoseconds, so 2 s and 500,000,000 ns must come out as 2500 ms.
  settings.device_open_timeout = model::Duration(2, 500'000'000);
  output::AudioDevice device;
  device.id = "virtual:a";
  const DevicesByHost devices{{"Virtual", {device}}};
  const std::vector<std::string> bridges{"inst"};

  const auto input = reconcile_input(project, settings, devices, bridges);
  // A key is the host name, a dash and the device id. Bridge names have no host entry, so they
  // take the fixed "VST Bridge" prefix.
  EXPECT_EQ(input.present, (playback::KeySet{"Virtual-virtual:a", "VST Bridge-inst"}));
  EXPECT_EQ(input.outputs, project.outputs);
  EXPECT_EQ(input.timecode_sources, project.timecode_sources);
  EXPECT_EQ(input.buffer_frames, 256u);
  EXPECT_EQ(input.preferred_rate_hz, 44100u);
  EXPECT_EQ(input.open_timeout, std::chrono::milliseconds(2500));
}

TEST(ReconcileInput, HugeOpenTimeoutIsCappedToADay) {
  project::Settings settings;
  // About 9.2e18 seconds: in milliseconds that no longer fits 64 bits, so a plain conversion would
  // wrap.
  settings.device_open_timeout = model::Duration(UINT64_MAX / 2, 0);
  const auto input = reconcile_input({}, settings, {}, {});
  EXPECT_EQ(input.open_timeout, std::chrono::hours(24));
}

}  // namespace
}  // namespace qv::state
