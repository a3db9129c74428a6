/*
 * Ties the scheduler to the application store in both directions. Calls from playback read the
 * project and settings straight from the store, without copies, and pass notices, clock stops and
 * control or go tracks on to their owners. The other way, a callback placed in the scheduler
 * copies its registry into the store's mirror for as long as the StorePlayback exists.
 */
#include "state/playback_link.h"

#include <utility>

#include "control/control_track.h"
#include "control/go_track.h"
#include "timecode/clock.h"

namespace qv::state {

ControlTrackTasks::ControlTrackTasks(runtime::Executor workers, GlobalStore& store,
                                     control::DeviceSenders& senders)
    : workers_(std::move(workers)), store_(store), senders_(senders) {}

playback::TrackTask ControlTrackTasks::spawn_control_track(const model::ControlTrack& track,
                                                           std::chrono::nanoseconds start) {
  return control::schedule_control_track(workers_, track, start,
                                         store_.project.peek().control_devices, senders_);
}

playback::TrackTask ControlTrackTasks::spawn_go_track(const model::GoTrack& track,
                                                      std::chrono::nanoseconds start) {
  return control::schedule_go_track(workers_, track, start,
                                    [tx = store_.comms_tx](model::GoTrack go) {
                                      // Runs later, from the spawned task, so it holds its own
                                      // copy of the sender and not the store; false means the
                                      // channel did not take the action.
                                      return tx.send(comms::GoTrack{std::move(go)}).has_value();
                                    });
}

StorePlayback::StorePlayback(GlobalStore& store, playback::Scheduler& scheduler,
                             playback::TrackTasks& tasks, playback::TrackPreparer& files,
                             timecode::ClockRegistry& clocks)
    : store_(store), scheduler_(scheduler), tasks_(tasks), files_(files), clocks_(clocks) {
  scheduler_.registry_changed = [&store](const playback::CueManager& registry) {
    // The tick writes the registry every 50 ms; rows and the remote are told
    // only of a change.
    const playback::CueManager& shown = store.cue_manager.peek();
    // Task handles are left out of the comparison, so a change in them alone writes nothing.
    if (shown.cues == registry.cues && shown.tracks == registry.tracks) return;
    store.cue_manager.update([&](playback::CueManager& mirror) {
      mirror.cues = registry.cues;
      mirror.tracks = registry.tracks;
    });
  };
}

StorePlayback::~StorePlayback() {
  // The callback holds a reference to the store. The scheduler has one such slot, so only one
  // StorePlayback may serve it at a time.
  scheduler_.registry_changed = nullptr;
}

const model::Project& StorePlayback::project() const {
  return store_.project.peek();
}
const project::Settings& StorePlayback::settings() const {
  return store_.settings.peek();
}

void StorePlayback::notify(playback::NoticeLevel level, std::string text) {
  // The cast carries the number over, so both enums must give each level the same value.
  store_.notify(static_cast<NotificationLevel>(level), std::move(text));
}

void StorePlayback::stop_run_source(std::string_view source_id, std::string_view cue_id) {
  clocks_.stop_by_cue(source_id, cue_id);
}

playback::TrackTasks& StorePlayback::track_tasks() {
  return tasks_;
}
playback::TrackPreparer& StorePlayback::preparer() {
  return files_;
}

}  // namespace qv::state
