/*
 * Gathers a reconcile run's input into one value of its own, so that later changes to the project
 * or settings do not reach a run already under way.
 */
#include "state/output_reconcile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace qv::state {

namespace {

// A timeout from the settings file, capped well inside the clock's range.
std::chrono::nanoseconds to_timeout(model::Duration d) {
  // One day. The cap comes before the conversion to nanoseconds, which a huge value would
  // overflow: 100,000 s becomes 86,400 s. The part below a second is added after it.
  constexpr std::uint64_t kMaxSeconds = 86'400;
  return std::chrono::seconds(std::min(d.seconds(), kMaxSeconds)) +
         std::chrono::nanoseconds(d.subsec_nanos());
}

}  // namespace

playback::ReconcileInput reconcile_input(const model::Project& project,
                                         const project::Settings& settings,
                                         const DevicesByHost& devices,
                                         std::span<const std::string> bridge_ids) {
  playback::ReconcileInput input;
  input.present = playback::present_keys(devices, bridge_ids);
  input.outputs = project.outputs;
  input.timecode_sources = project.timecode_sources;
  input.buffer_frames = settings.buffer_size;
  input.preferred_rate_hz = settings.preferred_samplerate;
  input.open_timeout = to_timeout(settings.device_open_timeout);
  return input;
}

}  // namespace qv::state
