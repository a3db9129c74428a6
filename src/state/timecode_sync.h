// Keeps the timecode clocks and the Art-Net lists matched to the project's
// timecode sources. Run whenever that list changes (and once at start); a
// TimecodeSourcesWatch does both for as long as it lives.
//
//   sync_timecode_sources(registries.clocks, registries.artnet,
//                         project.timecode_sources);               // UI thread
//   TimecodeSourcesWatch watch(store, ui, registries.clocks, registries.artnet,
//                              [&] { outputs.wake(); });
//
// Clocks whose id, rate and window stay the same keep running, so editing an
// unrelated source does not stop a running one.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "model/duration.h"
#include "model/timecode_source.h"
#include "runtime/asio.h"
#include "state/global_store.h"
#include "state/project_watch.h"
#include "timecode/artnet.h"
#include "timecode/clock.h"

namespace qv::state {

// An input's clock reads as stopped this long after its last frame at the
// least, so a freewheel of zero cannot make a received frame vanish before
// the next pass of the follower sees it.
inline constexpr model::Duration kMinInputWindow = model::Duration::from_millis(100);

// Per source, in order: its id, rate and window (zero for outputs, which
// never expire; the freewheel, at least kMinInputWindow, for inputs).
std::vector<timecode::ClockSpec> clock_specs(std::span<const model::TimecodeSource> sources);

void sync_timecode_sources(timecode::ClockRegistry& clocks, timecode::artnet::Lists& lists,
                           std::span<const model::TimecodeSource> sources);

// Syncs once when made, then after every write of the store's project that
// changed its timecode sources, and wakes the output reconcile, whose pass
// reopens the LTC inputs. UI thread; the store, clocks and lists outlive it.
class TimecodeSourcesWatch {
 public:
  TimecodeSourcesWatch(GlobalStore& store, runtime::Executor ui, timecode::ClockRegistry& clocks,
                       timecode::artnet::Lists& lists, std::function<void()> wake_reconcile);

 private:
  ProjectWatch<std::vector<model::TimecodeSource>> watch_;
};

}  // namespace qv::state
