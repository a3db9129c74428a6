/*
 * Derives clock settings from the project's timecode sources and hands the same list to the clocks
 * and the Art-Net lists, once at construction and again from the watch callback. The callback
 * wakes the output reconcile only after both are synced.
 */
#include "state/timecode_sync.h"

#include <algorithm>
#include <utility>

namespace qv::state {

std::vector<timecode::ClockSpec> clock_specs(std::span<const model::TimecodeSource> sources) {
  std::vector<timecode::ClockSpec> specs;
  specs.reserve(sources.size());
  for (const model::TimecodeSource& source : sources) {
    // A freewheel of 0 or 40 ms becomes 100 ms for an input, while 500 ms stays as it is.
    const model::Duration window = source.kind == model::TimecodeKind::Output
                                       ? model::Duration()
                                       : std::max(source.freewheel, kMinInputWindow);
    specs.push_back({source.id, source.fps, window});
  }
  return specs;
}

void sync_timecode_sources(timecode::ClockRegistry& clocks, timecode::artnet::Lists& lists,
                           std::span<const model::TimecodeSource> sources) {
  clocks.sync(clock_specs(sources));
  lists.sync(sources);
}

TimecodeSourcesWatch::TimecodeSourcesWatch(GlobalStore& store, runtime::Executor ui,
                                           timecode::ClockRegistry& clocks,
                                           timecode::artnet::Lists& lists,
                                           std::function<void()> wake_reconcile)
    : watch_(
          store, std::move(ui), [](const model::Project& p) { return p.timecode_sources; },
          [&clocks, &lists,
           wake = std::move(wake_reconcile)](const std::vector<model::TimecodeSource>& sources) {
            sync_timecode_sources(clocks, lists, sources);
            if (wake) wake();
          }) {
  // The watch covers later changes only through its callback, so the current sources are synced
  // here; this first sync does not call wake_reconcile.
  sync_timecode_sources(clocks, lists, store.project.peek().timecode_sources);
}

}  // namespace qv::state
