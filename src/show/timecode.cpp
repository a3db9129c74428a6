#include "show/timecode.h"

#include <chrono>
#include <utility>

#include "runtime/timer.h"
#include "state/timecode_follower.h"
#include "state/timecode_sync.h"

namespace qv::show {

namespace {

using namespace std::chrono_literals;

// As often as the output reconcile loop reopens devices.
constexpr auto kLtcReconcileInterval = 3s;

}  // namespace

// Tells the observer of each request, then hands it on.
class TimecodeLoops::ObservedShow final : public state::FollowedShow {
 public:
  ObservedShow(state::FollowedShow& inner, TimecodeObserver observer)
      : inner_(inner), observer_(std::move(observer)) {}

  const model::Project& project() const override { return inner_.project(); }
  void set_finished(std::size_t index, bool finished) override {
    inner_.set_finished(index, finished);
  }
  std::uint32_t timecode_seek_frames() const override { return inner_.timecode_seek_frames(); }
  const model::RowPlayback& playback() const override { return inner_.playback(); }
  void restart_cue(std::size_t index, double start_fraction) override {
    if (observer_.on_start) observer_.on_start(index, start_fraction);
    inner_.restart_cue(index, start_fraction);
  }
  void stop_cue(std::size_t index) override {
    if (observer_.on_stop) observer_.on_stop(index);
    inner_.stop_cue(index);
  }

 private:
  state::FollowedShow& inner_;
  TimecodeObserver observer_;
};

TimecodeLoops::TimecodeLoops(std::shared_ptr<state::GlobalStore> store,
                             state::GoTrackCommands& commands, platform::audio::Hosts& hosts,
                             runtime::BlockingPool& pool, runtime::Executor ui,
                             timecode::ClockRegistry& clocks, timecode::artnet::Lists& lists,
                             TimecodeObserver observer)
    : store_(store),
      pool_(pool),
      ui_(ui),
      clocks_(clocks),
      lists_(lists),
      followed_(store, commands, std::move(ui)),
      observed_(std::make_unique<ObservedShow>(followed_, std::move(observer))),
      ltc_inputs_(std::make_shared<timecode::LtcInputs>(hosts, clocks)) {}

TimecodeLoops::~TimecodeLoops() = default;

void TimecodeLoops::sync_sources() {
  synced_ = store_->project.peek().timecode_sources;
  state::sync_timecode_sources(clocks_, lists_, synced_);
}

void TimecodeLoops::start() {
  sync_sources();
  // Any write of the project wakes the LTC loop, which re-syncs when the
  // sources are not the ones synced last.
  sources_observer_.emplace([this] { sources_changed_.notify_one(); });
  artnet_in_.emplace(clocks_, lists_);
  artnet_out_.emplace(clocks_, lists_);
  follower_.start(ui_, [this](std::stop_token stop) {
    return state::follow_timecode(*observed_, clocks_, std::move(stop));
  });
  ltc_.start(ui_, [this](std::stop_token stop) { return reconcile_ltc_inputs(std::move(stop)); });
}

runtime::Task<void> TimecodeLoops::reconcile_ltc_inputs(std::stop_token stop) {
  // Jobs and waits are named objects: g++ 12 destroys temporaries inside a
  // co_await expression twice.
  while (!stop.stop_requested()) {
    sources_observer_->run([this] { (void)store_->project.get(); });
    if (store_->project.peek().timecode_sources != synced_) sync_sources();
    auto job = [inputs = ltc_inputs_, sources = synced_] { inputs->reconcile(sources); };
    auto reconciling = pool_.run(std::move(job), std::nullopt, stop);
    (void)co_await std::move(reconciling);

    // Until the next pass, only a change of the sources starts one early.
    const auto next_pass = std::chrono::steady_clock::now() + kLtcReconcileInterval;
    for (;;) {
      const auto left = next_pass - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      auto waiting = runtime::with_timeout(
          left, [this](std::stop_token token) { return sources_changed_.notified(token); }, stop);
      auto woken = co_await std::move(waiting);
      if (!woken && woken.error() == runtime::Error::timed_out) break;
      if (!woken) co_return;
      sources_observer_->run([this] { (void)store_->project.get(); });
      if (store_->project.peek().timecode_sources != synced_) break;
    }
  }
}

runtime::Task<void> TimecodeLoops::stop() {
  auto following = follower_.stop();
  co_await std::move(following);
  auto reconciling = ltc_.stop();
  co_await std::move(reconciling);
  sources_observer_.reset();
  artnet_in_.reset();
  artnet_out_.reset();
}

}  // namespace qv::show
