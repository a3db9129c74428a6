/*
 * Lets timecode drive the show's cues. start() sets up the watch on the project's sources, the
 * Art-Net input and output and the watch on cue bindings, then launches the follower, which works
 * from the shared clocks and acts on the show through an observing wrapper. stop() awaits the
 * follower before it takes the rest down. The LTC inputs are reconciled from outside, through the
 * callback that input_reconcile() hands out.
 */
#include "show/timecode.h"

#include <utility>

#include "state/timecode_follower.h"
#include "state/timecode_sync.h"

namespace qv::show {

// Tells the observer of each start and stop the follower asks for, then
// hands it on; the follower's stops reach the show's control through here.
class TimecodeLoops::ObservedShow final : public state::FollowedShow, public state::ShowControl {
 public:
  ObservedShow(state::FollowedShow& inner, TimecodeObserver observer)
      : inner_(inner), observer_(std::move(observer)) {}

  const model::Project& project() const override { return inner_.project(); }
  void set_finished(std::size_t index, bool finished) override {
    inner_.set_finished(index, finished);
  }
  std::uint32_t timecode_seek_frames() const override { return inner_.timecode_seek_frames(); }
  const model::RowPlayback& playback() const override { return inner_.playback(); }
  // This is a plain function, not a coroutine: the observer runs at the call itself, and the inner
  // task goes back to the caller to be awaited.
  runtime::Task<void> restart_cue(std::size_t index, double start_fraction) override {
    if (observer_.on_start) observer_.on_start(index, start_fraction);
    return inner_.restart_cue(index, start_fraction);
  }
  // Returning this object and not the inner control is what leads the follower's stop_cue past the
  // observer; the other control calls are passed on unreported.
  state::ShowControl& control() override { return *this; }

  runtime::Task<void> stop_cue(std::size_t index, playback::StopFade fade) override {
    if (observer_.on_stop) observer_.on_stop(index);
    return inner_.control().stop_cue(index, fade);
  }
  runtime::Task<void> play(std::size_t index, std::optional<std::size_t> track_index,
                           double position) override {
    return inner_.control().play(index, track_index, position);
  }
  runtime::Task<void> stop_all(playback::LockedCues locked, playback::StopFade fade) override {
    return inner_.control().stop_all(locked, fade);
  }
  runtime::Task<void> stop_track(std::string cue_id, std::string track_id) override {
    return inner_.control().stop_track(std::move(cue_id), std::move(track_id));
  }
  void set_track_automation(std::string_view track_id,
                            const model::VolumeAutomation& automation) override {
    inner_.control().set_track_automation(track_id, automation);
  }

 private:
  state::FollowedShow& inner_;
  TimecodeObserver observer_;
};

// The wrapper keeps a reference to followed_, which must therefore be built before it and outlive
// it.
TimecodeLoops::TimecodeLoops(std::shared_ptr<state::GlobalStore> store,
                             state::GoTrackCommands& commands, platform::audio::Hosts& hosts,
                             runtime::Executor ui, timecode::ClockRegistry& clocks,
                             timecode::artnet::Lists& lists, TimecodeObserver observer,
                             std::function<void()> wake_reconcile)
    : store_(store),
      ui_(ui),
      clocks_(clocks),
      lists_(lists),
      followed_(store, commands),
      observed_(std::make_unique<ObservedShow>(followed_, std::move(observer))),
      wake_reconcile_(std::move(wake_reconcile)),
      ltc_inputs_(std::make_shared<timecode::LtcInputs>(hosts, clocks)) {}

// Defaulted here, where ObservedShow is a complete type, because destroying the unique_ptr needs
// its full definition.
TimecodeLoops::~TimecodeLoops() = default;

state::InputReconcile TimecodeLoops::input_reconcile() const {
  // The callback captures the shared pointer and not `this`, so the inputs live on for as long as
  // a copy of the callback exists.
  return [inputs = ltc_inputs_](std::vector<model::TimecodeSource> sources) {
    inputs->reconcile(std::move(sources));
  };
}

void TimecodeLoops::start() {
  sources_watch_.emplace(*store_, ui_, clocks_, lists_, wake_reconcile_);
  artnet_in_.emplace(clocks_, lists_);
  artnet_out_.emplace(clocks_, lists_);
  // The new value is dropped, since the notification serves just to wake the follower.
  bindings_watch_.emplace(*store_, ui_, state::any_cue_bound,
                          [this](bool) { bindings_changed_.notify_one(); });
  follower_.start(ui_, [this](std::stop_token stop) {
    return state::follow_timecode(*observed_, clocks_, bindings_changed_, std::move(stop));
  });
}

runtime::Task<void> TimecodeLoops::stop() {
  auto following = follower_.stop();
  co_await std::move(following);
  bindings_watch_.reset();
  sources_watch_.reset();
  artnet_in_.reset();
  artnet_out_.reset();
}

}  // namespace qv::show
