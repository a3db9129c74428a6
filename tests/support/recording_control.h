// The show-control seam as a recorder, for the tests and benchmarks of
// everything that drives the show through it: every call is kept in order,
// nothing plays. A test scripts what it needs of the show:
//
//   RecordingControl control;
//   control.on_call = [&](const RecordingControl::Call& c) { ... };  // at the call, before a hold
//   control.hold_plays = true;     // a GO waits, as a real one waits for its files,
//   control.hold_stops = true;     // a stop waits, as a real one waits for the scheduler's lock,
//   control.release();             // until the next release (one waiter; a release is stored)
//   control.stopped_cues();        // {4, 2}
//
// Header only: the benchmarks, built without the test libraries, use it too.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/track.h"
#include "playback/cue_manager.h"
#include "playback/stop.h"
#include "runtime/notifier.h"
#include "runtime/task.h"
#include "state/show_control.h"

namespace qv::state::testing {

class RecordingControl : public ShowControl {
 public:
  struct Play {
    std::size_t index = 0;
    std::optional<std::size_t> track;
    double position = 0.0;
    bool operator==(const Play&) const = default;
    friend void PrintTo(const Play& p, std::ostream* os) {
      *os << "play " << p.index;
      if (p.track) *os << " track " << *p.track;
      *os << " at " << p.position;
    }
  };
  struct Stop {
    std::size_t index = 0;
    playback::StopFade fade;
  };
  struct StopAll {
    playback::LockedCues locked = playback::LockedCues::spare;
    playback::StopFade fade;
  };
  struct TrackStop {
    std::string cue_id;
    std::string track_id;
  };
  struct Automation {
    std::string track_id;
    model::VolumeAutomation automation;
  };
  using Call = std::variant<Play, Stop, StopAll, TrackStop, Automation>;

  runtime::Task<void> play(std::size_t index, std::optional<std::size_t> track_index,
                           double position) override {
    record(Play{index, track_index, position});
    if (hold_plays) (void)co_await gate_.notified();
  }
  runtime::Task<void> stop_cue(std::size_t index, playback::StopFade fade) override {
    record(Stop{index, fade});
    if (hold_stops) (void)co_await gate_.notified();
  }
  runtime::Task<void> stop_all(playback::LockedCues locked, playback::StopFade fade) override {
    record(StopAll{locked, fade});
    if (hold_stops) (void)co_await gate_.notified();
  }
  runtime::Task<void> stop_track(std::string cue_id, std::string track_id) override {
    record(TrackStop{std::move(cue_id), std::move(track_id)});
    if (hold_stops) (void)co_await gate_.notified();
  }
  void set_track_automation(std::string_view track_id,
                            const model::VolumeAutomation& automation) override {
    record(Automation{std::string(track_id), automation});
  }

  // Lets one held call go on; with none held, the next one to wait.
  void release() { gate_.notify_one(); }

  std::vector<Play> plays() const { return all<Play>(); }
  std::vector<Stop> stops() const { return all<Stop>(); }
  std::vector<StopAll> stop_alls() const { return all<StopAll>(); }
  std::vector<Automation> automations() const { return all<Automation>(); }
  std::vector<std::size_t> stopped_cues() const {
    std::vector<std::size_t> indices;
    for (const Stop& s : stops()) indices.push_back(s.index);
    return indices;
  }
  // Every call as a line of text: "play 2 track 1 at 0.250000", "stop 3 fade
  // 1500ms curve 2", "stop all sparing locked", "stop track c0/B",
  // "automation t1 (3 points)"; a position of 0 and absent fade values are
  // left out.
  std::vector<std::string> lines() const {
    std::vector<std::string> text;
    for (const Call& c : calls) text.push_back(describe(c));
    return text;
  }
  static std::string describe(const Call& call) {
    if (const auto* p = std::get_if<Play>(&call)) {
      std::string line = "play " + std::to_string(p->index);
      if (p->track) line += " track " + std::to_string(*p->track);
      if (p->position != 0.0) line += " at " + std::to_string(p->position);
      return line;
    }
    if (const auto* s = std::get_if<Stop>(&call))
      return "stop " + std::to_string(s->index) + describe(s->fade);
    if (const auto* a = std::get_if<StopAll>(&call)) {
      return std::string("stop all") +
             (a->locked == playback::LockedCues::spare ? " sparing locked" : " with locked") +
             describe(a->fade);
    }
    if (const auto* t = std::get_if<TrackStop>(&call))
      return "stop track " + t->cue_id + "/" + t->track_id;
    const auto& a = std::get<Automation>(call);
    return "automation " + a.track_id + " (" + std::to_string(a.automation.points.size()) +
           " points)";
  }
  static std::string describe(const playback::StopFade& fade) {
    std::string text;
    if (fade.time) text += " fade " + std::to_string(playback::whole_millis(*fade.time)) + "ms";
    if (fade.curve) text += " curve " + std::to_string(static_cast<int>(*fade.curve));
    return text;
  }

  // "cue/track" for each track stopped.
  std::vector<std::string> stopped_tracks() const {
    std::vector<std::string> names;
    for (const TrackStop& s : all<TrackStop>()) names.push_back(s.cue_id + "/" + s.track_id);
    return names;
  }

  std::vector<Call> calls;
  // Runs at each call once it is recorded, before the call waits.
  std::function<void(const Call&)> on_call;
  bool hold_plays = false;
  bool hold_stops = false;

 private:
  void record(Call call) {
    calls.push_back(call);
    if (on_call) on_call(call);  // a copy: the hook may call again
  }
  template <class T>
  std::vector<T> all() const {
    std::vector<T> found;
    for (const Call& c : calls)
      if (const T* t = std::get_if<T>(&c)) found.push_back(*t);
    return found;
  }

  runtime::Notifier gate_;
};

}  // namespace qv::state::testing
