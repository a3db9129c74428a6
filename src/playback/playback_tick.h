// The playback tick: the one routine that moves the playing-cue registry
// forward in time. The main loop runs it every kTickPeriod on the UI thread
// (wait, tick, wait again). One tick
//   1. updates the elapsed and remaining times of every playing cue and track
//      and marks tracks finished,
//   2. removes the cues that have ended and prunes the registry's maps,
//   3. stops the timecode source an ended cue was running,
//   4. plays an ended cue again when it loops,
//   5. starts the auto-start cues whose time-of-day window has come.
// The store side adds the server flag and the remote snapshot
// (state/playback_tick_link.h).
//
//   PlaybackTick tick{scheduler, host, actions};  // TickClock{} reads the real clocks
//   tick.run();
//
// UI thread. The tick never takes Scheduler::lock; the plays it asks for
// are tasks of their own that take it when they run, so a replayed cue shows
// up in the registry at a later tick.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/duration.h"
#include "model/project.h"
#include "playback/cue_manager.h"
#include "playback/multiplex_manager.h"
#include "playback/playback_host.h"

namespace qv::playback {

inline constexpr std::chrono::milliseconds kTickPeriod{50};

// Where the tick reads the time. Tests replace either reading.
struct TickClock {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<std::chrono::system_clock::time_point()> wall = [] {
    return std::chrono::system_clock::now();
  };
};

// Seconds since local midnight at `when` (sub-second part dropped), in the
// system time zone as TZ or /etc/localtime give it, so the hours move with a
// daylight-saving change. None when the time cannot be converted.
std::optional<std::uint32_t> local_seconds_of_day(std::chrono::system_clock::time_point when);

// Both ends included; a window that opens after it closes spans midnight.
bool in_auto_start_window(model::Duration opens, model::Duration closes,
                          std::uint32_t seconds_of_day);

struct EndedCue {
  std::string cue_id;
  bool loop = false;       // as registered when the cue started
  bool continued = false;  // its next pass, already playing, took its place
};

// A looping cue's next pass is asked for this long before the current pass
// ends, so that it is prepared and with the multiplexes before its first frame.
inline constexpr std::chrono::seconds kNextPassLead{2};

// Steps 1 and 2: times and finished marks at `now`, then the ended cues are
// removed (a looping cue whose next pass was handed over is replaced by
// it), `tracks` and `tasks` pruned (pruned handles are released, not
// aborted). The ended cues in registry order.
std::vector<EndedCue> advance_registry(CueManager& registry,
                                       std::chrono::steady_clock::time_point now);

// The looping cues whose pass ends within kNextPassLead of `now` and whose
// next pass was not asked for yet; each is marked as asked for.
std::vector<std::string> due_next_passes(CueManager& registry,
                                         std::chrono::steady_clock::time_point now);

// Indices, in cue-list order, of the cues to auto-start at `seconds_of_day`:
// auto-start set, not finished, no analysis running, not playing, inside
// their window.
std::vector<std::size_t> due_auto_starts(const model::Project& project, const CueManager& registry,
                                         std::uint32_t seconds_of_day);

// What the tick asks of the store side. UI thread.
class TickActions {
 public:
  virtual ~TickActions() = default;
  // Sets the cue's finished flag, so it auto-starts once per window.
  virtual void mark_finished(std::size_t index) = 0;
  // Plays the cue from its beginning in a task of its own, straight through
  // the scheduler: no GO guard, no row flash, no shuffle, no selection move
  // and no timecode start. The tick does not wait for it.
  virtual void play_from_start(std::size_t index) = 0;
  // Plays a looping cue from the top again after a gap (play_again): not
  // when a stop came after the stop counters read `ended_at`.
  virtual void play_again(std::size_t index, StopSnapshot ended_at) = 0;
  // Prepares the next pass of the looping cue and places it right after
  // the current one, in a task of its own (play_next_pass).
  virtual void play_next_pass(std::string cue_id) = 0;
};

class PlaybackTick {
 public:
  // Moves `scheduler`'s registry; reads no multiplex, so takes no lock.
  PlaybackTick(Scheduler& scheduler, PlaybackHost& host, TickActions& actions,
               TickClock clock = {});

  // One tick, steps 1 to 5, and the next passes of looping cues. UI thread.
  void run();

 private:
  Scheduler& scheduler_;
  PlaybackHost& host_;
  TickActions& actions_;
  TickClock clock_;
};

}  // namespace qv::playback
