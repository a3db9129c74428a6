/*
 * Answers what the timecode follower and the go-track actions ask for by calling the store's
 * unguarded commands and the scheduler link. The followed show keeps no playback objects of its
 * own: its plays, stops and playing state come through the GoTrackCommands it was given, so both
 * callers act on the same ones. Project and settings are read afresh from the store on each call.
 */
#include "state/follower_link.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "state/selection.h"

namespace qv::state {

namespace {

// A chase restarts a playing cue at once, so the new position is heard
// without an overlap of the old one fading out.
runtime::Task<void> restart(GoTrackCommands& commands, std::size_t index, double start_fraction) {
  const model::Project& project = commands.project();
  // An index past the list skips the stop but still reaches play_cue, which passes it on to the
  // scheduler.
  if (index < project.cues.size() && commands.playback().cue_is_playing(project.cues[index].id)) {
    // The time is given explicitly because an empty one would mean the stop fade from the
    // settings.
    const playback::StopFade at_once{.time = model::Duration(), .curve = std::nullopt};
    auto stopping = commands.control().stop_cue(index, at_once);
    co_await std::move(stopping);
  }
  co_await commands.play_cue(index, start_fraction);
}

}  // namespace

StoreCueCommands::StoreCueCommands(std::shared_ptr<GlobalStore> store, playback::PlaybackHost& host,
                                   playback::Scheduler& scheduler, timecode::ClockRegistry& clocks)
    : store_(std::move(store)),
      scheduler_(scheduler, host),
      row_playback_(store_, &clocks),
      clocks_(clocks) {}

const model::Project& StoreCueCommands::project() const {
  return store_->project.peek();
}

const model::RowPlayback& StoreCueCommands::playback() const {
  return row_playback_;
}

// The links refer to members of this object, so they must not outlive it.
GoLinks StoreCueCommands::go_links() {
  return GoLinks(scheduler_, row_playback_, clocks_);
}

// The commands are named before they are awaited: g++ 12 destroys
// temporaries (here the links) inside a co_await expression twice.
runtime::Task<void> StoreCueCommands::play_cue(std::size_t index, double start_fraction) {
  auto playing =
      state::play_cue(*store_, go_links(), index, std::nullopt, start_fraction, SelectNext::no);
  co_await std::move(playing);
}

ShowControl& StoreCueCommands::control() {
  return scheduler_;
}

void StoreCueCommands::select_cue(std::size_t index) {
  // Capped before the cast, so an index of 2^63 becomes 2^63-1 instead of a negative row.
  const auto clamped = static_cast<std::int64_t>(
      std::min<std::size_t>(index, std::numeric_limits<std::int64_t>::max()));
  state::select_cue(*store_, clamped, Scroll::into_view);
}

void StoreCueCommands::raise_go_select_seq() {
  store_->go_select_seq.update([](std::uint64_t& seq) { ++seq; });
}

StoreFollowedShow::StoreFollowedShow(std::shared_ptr<GlobalStore> store, GoTrackCommands& commands)
    : store_(std::move(store)), commands_(commands) {}

const model::Project& StoreFollowedShow::project() const {
  return store_->project.peek();
}

void StoreFollowedShow::set_finished(std::size_t index, bool finished) {
  // Tested before the update, so a bad index does not write the signal at all.
  if (index >= store_->project.peek().cues.size()) return;
  store_->project.update([&](model::Project& p) { p.cues[index].finished = finished; });
}

std::uint32_t StoreFollowedShow::timecode_seek_frames() const {
  const std::int64_t frames = store_->settings.peek().timecode_seek_frames;
  // A setting of -5 gives 0, and 5000000000 gives 4294967295.
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(frames, 0, std::numeric_limits<std::uint32_t>::max()));
}

const model::RowPlayback& StoreFollowedShow::playback() const {
  return commands_.playback();
}

runtime::Task<void> StoreFollowedShow::restart_cue(std::size_t index, double start_fraction) {
  return restart(commands_, index, start_fraction);
}

ShowControl& StoreFollowedShow::control() {
  return commands_.control();
}

}  // namespace qv::state
