#include "state/go_commands.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/timecode_source.h"
#include "model/track_timing.h"
#include "playback/play.h"
#include "state/cue_store_ops.h"
#include "state/page_scripts.h"
#include "state/selection.h"

namespace qv::state {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Whole milliseconds since the last accepted GO or guarded stop, 0 when the
// stamp lies ahead of `now`, against the setting.
bool interval_passed(const GlobalStore& store, SteadyTime now) {
  const std::optional<SteadyTime>& last = store.last_play_time.peek();
  if (!last) return true;
  std::uint64_t elapsed_ms = 0;
  if (now > *last) {
    elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *last).count());
  }
  return elapsed_ms >= store.settings.peek().play_cue_min_interval_ms;
}

// A GO during an analysis would play the track with its old trims and
// loudness, or not at all.
bool cue_analysing(const GlobalStore& store, std::size_t index) {
  const auto& cues = store.project.peek().cues;
  return index < cues.size() && cues[index].analyzing != 0;
}

// Marks the cue played and shuffles its tracks before the scheduler places
// them, so the play and any later save use the new order.
void mark_played(GlobalStore& store, std::size_t index) {
  if (index >= store.project.peek().cues.size()) return;
  store.project.update([&](model::Project& p) { p.cues[index].finished = true; });
  if (store.project.peek().cues[index].randomize_on_play) randomize(store, index);
}

void start_run_source(const GlobalStore& store, const GoLinks& links, std::size_t index,
                      double position) {
  const model::Project& project = store.project.peek();
  if (index >= project.cues.size()) return;
  const model::Cue& cue = project.cues[index];
  if (cue.tcrunsource.empty()) return;
  const auto source =
      std::ranges::find_if(project.timecode_sources, [&](const model::TimecodeSource& s) {
        return s.id == cue.tcrunsource && s.kind == model::TimecodeKind::Output &&
               s.control == model::TimecodeControl::CueTriggered;
      });
  if (source == project.timecode_sources.end()) return;

  const model::Duration length = model::row_display_length(cue, links.playback);
  const double fraction = std::isnan(position) ? 0.0 : std::clamp(position, 0.0, 1.0);
  const model::Duration into =
      model::Duration::from_seconds_f64(length.as_seconds_f64() * fraction).value_or(length);
  links.clocks.start_by_cue(source->id, cue.tcrunstart + into, cue.id);
}

}  // namespace

runtime::Task<void> SchedulerLink::play(std::size_t index, std::optional<std::size_t> track_index,
                                        double position) {
  auto playing = playback::play(scheduler_, host_, index, track_index, position);
  co_await std::move(playing);
}

runtime::Task<void> SchedulerLink::stop_cue(std::size_t index, playback::StopFade fade) {
  auto locking = scheduler_.lock.lock();
  auto guard = co_await std::move(locking);
  playback::stop_cue(scheduler_, host_, index, fade);
}

runtime::Task<void> SchedulerLink::stop_all(playback::LockedCues locked, playback::StopFade fade) {
  auto locking = scheduler_.lock.lock();
  auto guard = co_await std::move(locking);
  playback::stop_all(scheduler_, host_, locked, fade);
}

runtime::Task<void> SchedulerLink::stop_track(std::string cue_id, std::string track_id) {
  auto locking = scheduler_.lock.lock();
  auto guard = co_await std::move(locking);
  playback::stop_track(scheduler_, std::move(cue_id), std::move(track_id), host_);
}

void SchedulerLink::set_track_automation(std::string_view track_id,
                                         const model::VolumeAutomation& automation) {
  scheduler_.registry.set_track_automation(track_id, automation);
}

runtime::Task<bool> play_cue_safe(GlobalStore& store, GoLinks links, std::size_t index,
                                  std::optional<std::size_t> track_index, double position,
                                  SelectNext select_next) {
  // Test and stamp before the first suspension: the UI thread runs nothing
  // else in between, so a GO in flight cannot let a second one through.
  const SteadyTime now = links.now();
  const bool on_time = interval_passed(store, now);
  if (cue_analysing(store, index) || !on_time) co_return false;
  store.last_play_time.set(now);

  auto playing = play_cue(store, std::move(links), index, track_index, position, select_next);
  co_await std::move(playing);
  co_return true;
}

runtime::Task<bool> go(GlobalStore& store, GoLinks links) {
  auto going = play_cue_safe(store, std::move(links), store.selected_cue.peek(), std::nullopt, 0.0,
                             SelectNext::yes);
  co_return co_await std::move(going);
}

runtime::Task<void> play_cue(GlobalStore& store, GoLinks links, std::size_t index,
                             std::optional<std::size_t> track_index, double position,
                             SelectNext select_next) {
  flash_cue(index, store.main_window);
  const bool whole_cue = !track_index;
  if (whole_cue) mark_played(store, index);
  if (select_next == SelectNext::yes && store.settings.peek().select_next_cue_on_play &&
      store.selected_cue.peek() == index) {
    select_adjacent_cue(store, +1);
  }

  auto playing = links.control.play(index, track_index, position);
  co_await std::move(playing);

  // The list may have changed while the files opened: the cue now at the
  // index is the one whose source starts.
  if (whole_cue) start_run_source(store, links, index, position);
}

runtime::Task<void> stop_cue_safe(GlobalStore& store, GoLinks links, std::size_t index,
                                  std::optional<model::Duration> fade) {
  // Test and stamp before the first suspension, as for a GO.
  const SteadyTime now = links.now();
  if (!interval_passed(store, now)) co_return;
  store.last_play_time.set(now);

  auto stopping = links.control.stop_cue(index, playback::StopFade{fade, std::nullopt});
  co_await std::move(stopping);
}

}  // namespace qv::state
