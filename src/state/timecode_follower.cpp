/*
 * Turns the movement of the timecode clocks into starts, stops and cleared played marks for the
 * bound cues. follow_timecode is the loop: it waits while no cue is bound and otherwise sleeps for
 * kPeriod and runs a pass. A pass compares each source's frame with the one kept in
 * previous_frames_, collects actions while it reads the project, and applies them afterwards.
 * triggered_ holds the cues started here, so that others are left playing. After a wait, note must
 * refresh the kept frames before the next pass.
 */
#include "state/timecode_follower.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/track_timing.h"
#include "runtime/timer.h"

namespace qv::state {

namespace {

using namespace std::chrono_literals;

constexpr auto kPeriod = 10ms;

// Frames at the rate for a time, halves away from zero.
std::int64_t frames_of(model::Duration time, double rate) {
  // Rounding keeps a time just short of a frame on that frame: 249.9999 gives 250, where
  // truncation would trigger one frame early.
  return static_cast<std::int64_t>(std::llround(time.as_seconds_f64() * rate));
}

struct Start {
  std::size_t index;
  std::string cue_id;
  double position_s;
};
struct Stop {
  std::size_t index;
};
struct Reset {
  std::size_t index;
  std::string cue_id;
};
using Action = std::variant<Start, Stop, Reset>;

// Such a source is run by its own cues, not followed.
bool followed(const model::TimecodeSource& source) {
  return source.kind != model::TimecodeKind::Output ||
         source.control != model::TimecodeControl::CueTriggered;
}

}  // namespace

// A non-empty source id is enough, whether or not the project has such a source.
bool any_cue_bound(const model::Project& project) {
  return std::ranges::any_of(project.cues,
                             [](const model::Cue& cue) { return !cue.tctriggersource.empty(); });
}

TimecodeFollower::TimecodeFollower(const timecode::ClockRegistry& clocks, std::uint64_t start_ns,
                                   runtime::Executor ui)
    : clocks_(clocks), ui_(std::move(ui)), previous_pass_ns_(start_ns) {}

void TimecodeFollower::pass(FollowedShow& show, std::uint64_t now_ns) {
  // A now_ns before the last pass counts as no time; the unsigned subtraction would otherwise wrap
  // to a huge value.
  const double elapsed_s =
      static_cast<double>(now_ns > previous_pass_ns_ ? now_ns - previous_pass_ns_ : 0) / 1e9;
  previous_pass_ns_ = now_ns;
  const model::Project& project = show.project();
  const model::RowPlayback& playback = show.playback();
  const auto tolerance = static_cast<std::int64_t>(show.timecode_seek_frames());

  std::vector<Action> actions;
  for (const model::TimecodeSource& source : project.timecode_sources) {
    if (!followed(source)) continue;
    const double rate = model::real_fps(source.fps);
    const std::shared_ptr<timecode::TcState> clock = clocks_.state(source.id);
    const std::optional<std::int64_t> frame = clock ? clock->frames_at(now_ns) : std::nullopt;
    // Done once per source, before its cues, so they all compare with the same previous frame. A
    // source seen for the first time has none and is handled as a jump.
    const std::optional<std::int64_t> previous = std::exchange(previous_frames_[source.id], frame);

    for (std::size_t index = 0; index < project.cues.size(); ++index) {
      const model::Cue& cue = project.cues[index];
      if (cue.tctriggersource != source.id) continue;
      const bool playing = playback.cue_is_playing(cue.id);
      const bool ours = triggered_.contains(cue.id);

      // Without a frame there is no position to chase. Clearing the played mark lets the cue fire
      // again on the next run.
      if (!frame) {
        if (ours && playing) actions.push_back(Stop{index});
        triggered_.erase(cue.id);
        if (cue.finished) actions.push_back(Reset{index, cue.id});
        continue;
      }

      const std::int64_t f = *frame;
      const std::int64_t trigger = frames_of(cue.tctriggertime, rate);
      // At 25 fps, 50 ms allow 1.25 frames, cut to 1; with a tolerance of 2, a move of -1 to 3
      // frames counts as running through.
      const auto expected = static_cast<std::int64_t>(std::trunc(elapsed_s * rate));
      if (previous && std::llabs((f - *previous) - expected) <= tolerance) {
        // A trigger at 250 fires on the step from 249 to 250, not on the one from 250 to 251. The
        // played mark keeps a small step back over the trigger from firing it twice.
        if (*previous < trigger && trigger <= f && !playing && !cue.finished) {
          actions.push_back(Start{index, cue.id, 0.0});
          triggered_.insert(cue.id);
        }
        continue;
      }

      // The span is at least one frame, so a cue without length can still be hit. With trigger 250
      // and 100 frames, 250 to 349 lie inside; at 25 fps, frame 300 starts the cue 2.0 s in.
      const std::int64_t length_frames = frames_of(model::row_display_length(cue, playback), rate);
      const std::int64_t span = length_frames > 1 ? length_frames : 1;
      if (trigger <= f && f < trigger + span) {
        if (ours || !playing) {
          actions.push_back(Start{
              index, cue.id, static_cast<double>(std::max<std::int64_t>(f - trigger, 0)) / rate});
          triggered_.insert(cue.id);
        }
      } else {
        if (ours && playing) actions.push_back(Stop{index});
        triggered_.erase(cue.id);
        // Only a position before the trigger clears the mark, so that running up to it fires the
        // cue; past the end the mark stays.
        if (f < trigger && cue.finished) actions.push_back(Reset{index, cue.id});
      }
    }
  }

  for (Action& action : actions) {
    if (auto* start = std::get_if<Start>(&action)) {
      // Dropped when the cue is no longer at its index.
      if (start->index >= project.cues.size() || project.cues[start->index].id != start->cue_id)
        continue;
      show.set_finished(start->index, true);
      const model::Cue& cue = project.cues[start->index];
      const double length_s = model::row_display_length(cue, playback).as_seconds_f64();
      const double fraction = length_s > 0.0 ? std::min(start->position_s / length_s, 1.0) : 0.0;
      runtime::asio::co_spawn(ui_, show.restart_cue(start->index, fraction),
                              runtime::asio::detached);
    } else if (auto* stop = std::get_if<Stop>(&action)) {
      runtime::asio::co_spawn(ui_, show.control().stop_cue(stop->index, {}),
                              runtime::asio::detached);
    } else if (auto* reset = std::get_if<Reset>(&action)) {
      if (reset->index < project.cues.size() && project.cues[reset->index].id == reset->cue_id)
        show.set_finished(reset->index, false);
    }
  }
}

void TimecodeFollower::note(const model::Project& project, std::uint64_t now_ns) {
  previous_pass_ns_ = now_ns;
  for (const model::TimecodeSource& source : project.timecode_sources) {
    if (!followed(source)) continue;
    const std::shared_ptr<timecode::TcState> clock = clocks_.state(source.id);
    previous_frames_[source.id] = clock ? clock->frames_at(now_ns) : std::nullopt;
  }
}

runtime::Task<void> follow_timecode(FollowedShow& show, const timecode::ClockRegistry& clocks,
                                    runtime::Notifier& bindings_changed, std::stop_token stop) {
  TimecodeFollower follower(clocks, timecode::now_ns(),
                            co_await runtime::asio::this_coro::executor);
  while (!stop.stop_requested()) {
    if (!any_cue_bound(show.project())) {
      // Named: g++ 12 destroys temporaries inside a co_await expression twice.
      auto waiting = bindings_changed.notified(stop);
      if (!co_await std::move(waiting)) co_return;
      // Without this, a frame kept from before the wait could fake a crossing: from 100 to 1000 in
      // 36 s at 25 fps looks like running through, and a newly bound cue with its trigger at 500
      // would start late.
      follower.note(show.project(), timecode::now_ns());
      continue;
    }
    if (!co_await runtime::sleep_for(kPeriod, stop)) co_return;
    follower.pass(show, timecode::now_ns());
  }
}

}  // namespace qv::state
