#include "playback/playback_tick.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>
#include <utility>

#include "platform/log.h"

namespace qv::playback {

namespace {

using model::Duration;

// Whole seconds of a non-negative real, saturating at the largest duration.
Duration whole_seconds(double seconds) {
  if (!(seconds > 0.0)) return Duration{};
  // 2^64 as a double; anything at or above it does not fit the seconds.
  constexpr double kLimit = 18446744073709551616.0;
  if (seconds >= kLimit) return Duration::from_seconds(std::numeric_limits<std::uint64_t>::max());
  return Duration::from_seconds(static_cast<std::uint64_t>(seconds));
}

// The span on the steady clock, saturating at its largest duration.
std::chrono::steady_clock::duration steady_span(Duration d) {
  using std::chrono::steady_clock;
  constexpr std::uint64_t kMaxSeconds =
      static_cast<std::uint64_t>(steady_clock::duration::max().count() / 1'000'000'000) - 1;
  if (d.seconds() > kMaxSeconds) return steady_clock::duration::max();
  return std::chrono::duration_cast<steady_clock::duration>(
      std::chrono::seconds(d.seconds()) + std::chrono::nanoseconds(d.subsec_nanos()));
}

// Elapsed and remaining of a span of `length` after `done` whole seconds,
// both in whole seconds.
void set_whole_times(std::uint64_t done_s, Duration length, Duration& elapsed,
                     Duration& remaining) {
  const std::uint64_t length_s = length.seconds();
  elapsed = Duration::from_seconds(std::min(length_s, done_s));
  remaining = Duration::from_seconds(length_s > done_s ? length_s - done_s : 0);
}

bool is_done(const TrackEntry& track, const std::string& track_id,
             const std::map<std::string, bool, std::less<>>& completed, double run_s) {
  if (const AudioKind* audio = track.audio()) {
    // A stop fade counts as the end: the track is on its way out.
    return audio->entry == nullptr || audio->entry->finished.load(std::memory_order_relaxed) ||
           audio->entry->fading.load(std::memory_order_relaxed);
  }
  if (std::holds_alternative<TaskKind>(track.kind)) {
    const auto mark = completed.find(track_id);
    const bool task_done = mark == completed.end() || mark->second;
    if (track.length.is_zero()) return task_done;
    return task_done || run_s >= track.start.as_seconds_f64() + track.length.as_seconds_f64();
  }
  // Its file still opens: it joins, or is marked skipped when it cannot.
  return !std::holds_alternative<OpeningKind>(track.kind);
}

// Steps of one cue; true when the cue has ended.
bool advance_cue(CueEntry& cue, std::chrono::steady_clock::time_point now,
                 const std::map<std::string, bool, std::less<>>& completed) {
  const Duration since_start =
      now > cue.start
          ? Duration::from_nanos(static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - cue.start).count()))
          : Duration{};
  const std::uint64_t whole_s = since_start.saturating_sub(cue.start_latency).seconds();
  set_whole_times(whole_s, cue.length, cue.elapsed, cue.remaining);

  // The run's own clock, on the tracks' scale; from the truncated seconds so
  // track states change on whole seconds of the cue.
  const double run_s = static_cast<double>(whole_s) - cue.start_offset.as_seconds_f64();
  bool any_running = false;
  for (auto& [track_id, track] : cue.tracks) {
    if (track.finished) continue;
    if (is_done(track, track_id, completed, run_s)) {
      track.finished = true;
      track.until_start = Duration{};
      track.elapsed = track.length;
      track.remaining = Duration{};
      continue;
    }
    any_running = true;
    const double start_s = track.start.as_seconds_f64();
    if (run_s < start_s) {
      track.until_start = whole_seconds(start_s - run_s);
      track.elapsed = Duration{};
      track.remaining = track.length;
    } else {
      track.until_start = Duration{};
      const Duration played = whole_seconds(run_s - start_s + track.offset.as_seconds_f64());
      set_whole_times(played.seconds(), track.length, track.elapsed, track.remaining);
    }
  }
  return !any_running;
}

}  // namespace

std::optional<std::uint32_t> local_seconds_of_day(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  // localtime_r may keep the zone it first read; tzset picks up a changed TZ.
  tzset();
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  return static_cast<std::uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
}

bool in_auto_start_window(Duration opens, Duration closes, std::uint32_t seconds_of_day) {
  const Duration t = Duration::from_seconds(seconds_of_day);
  if (opens <= closes) return opens <= t && t <= closes;
  return t >= opens || t <= closes;
}

std::vector<EndedCue> advance_registry(CueManager& registry,
                                       std::chrono::steady_clock::time_point now) {
  std::map<std::string, bool, std::less<>> completed;
  for (const auto& [track_id, task] : registry.tasks)
    completed.emplace(track_id, task.is_finished());

  std::vector<EndedCue> ended;
  for (auto& [cue_id, cue] : registry.cues) {
    if (advance_cue(cue, now, completed)) ended.push_back({cue_id, cue.loop});
  }

  for (EndedCue& e : ended) {
    auto node = registry.cues.extract(e.cue_id);
    if (!node.mapped().next) continue;
    // The next pass already plays from the frame after this one's last.
    NextPass next = std::move(*node.mapped().next);
    for (auto& [track_id, task] : next.tasks)
      registry.tasks.insert_or_assign(track_id, std::move(task));
    for (const auto& [track_id, track] : next.entry.tracks) {
      registry.tracks.insert_or_assign(track_id, e.cue_id);
    }
    registry.cues.insert_or_assign(e.cue_id, std::move(next.entry));
    e.continued = true;
  }
  std::erase_if(registry.tracks,
                [&](const auto& pair) { return !registry.cues.contains(pair.second); });
  std::erase_if(registry.tasks, [&](const auto& pair) {
    const auto owner = registry.tracks.find(pair.first);
    if (owner == registry.tracks.end()) return true;
    const auto cue = registry.cues.find(owner->second);
    return cue == registry.cues.end() || !cue->second.tracks.contains(pair.first);
  });
  return ended;
}

std::vector<std::string> due_next_passes(CueManager& registry,
                                         std::chrono::steady_clock::time_point now) {
  std::vector<std::string> due;
  for (auto& [cue_id, cue] : registry.cues) {
    if (!cue.loop || cue.next || cue.next_requested) continue;
    const auto into = std::max(now - cue.start, std::chrono::steady_clock::duration::zero());
    if (steady_span(cue.length) - into > kNextPassLead) continue;
    cue.next_requested = true;
    due.push_back(cue_id);
  }
  return due;
}

std::vector<std::size_t> due_auto_starts(const model::Project& project, const CueManager& registry,
                                         std::uint32_t seconds_of_day) {
  std::vector<std::size_t> due;
  for (std::size_t index = 0; index < project.cues.size(); ++index) {
    const model::Cue& cue = project.cues[index];
    if (!cue.autoplay || cue.finished || cue.analyzing != 0) continue;
    if (registry.cues.contains(cue.id)) continue;
    if (in_auto_start_window(cue.starttime, cue.endtime, seconds_of_day)) due.push_back(index);
  }
  return due;
}

PlaybackTick::PlaybackTick(Scheduler& scheduler, PlaybackHost& host, TickActions& actions,
                           TickClock clock)
    : scheduler_(scheduler), host_(host), actions_(actions), clock_(std::move(clock)) {}

void PlaybackTick::run() {
  std::vector<EndedCue> ended;
  std::vector<std::string> next_passes;
  const auto now = clock_.monotonic();
  scheduler_.write_registry([&](CueManager& registry) {
    ended = advance_registry(registry, now);
    next_passes = due_next_passes(registry, now);
  });

  for (const EndedCue& e : ended) {
    const auto& cues = host_.project().cues;
    const auto it = std::find_if(cues.begin(), cues.end(),
                                 [&](const model::Cue& c) { return c.id == e.cue_id; });
    if (it == cues.end()) continue;  // deleted while it played
    const auto index = static_cast<std::size_t>(it - cues.begin());
    if (!it->tcrunsource.empty()) host_.stop_run_source(it->tcrunsource, e.cue_id);
    if (e.loop && !e.continued) {
      // A gap in the loop: the pass after this one was not handed over in time.
      log::warn("looping cue played again: its next pass was not ready", {{"cue", e.cue_id}});
      actions_.play_again(index, scheduler_.manager.stops_of(e.cue_id));
    }
  }
  for (std::string& cue_id : next_passes) actions_.play_next_pass(std::move(cue_id));

  // The time of day only matters to a cue that starts by itself; reading it
  // checks the time zone's file each time.
  if (std::ranges::none_of(host_.project().cues, [](const model::Cue& c) { return c.autoplay; }))
    return;
  const std::optional<std::uint32_t> seconds_of_day = local_seconds_of_day(clock_.wall());
  if (!seconds_of_day) return;
  for (std::size_t index : due_auto_starts(host_.project(), scheduler_.registry, *seconds_of_day)) {
    actions_.mark_finished(index);
    actions_.play_from_start(index);
  }
}

}  // namespace qv::playback
