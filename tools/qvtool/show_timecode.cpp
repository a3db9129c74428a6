/*
 * Runs two coroutines on the UI executor, one following timecode and one reconciling the LTC
 * inputs through pool jobs. They share one stop source, and each clears its own running flag as it
 * ends, which is what done() reads. The follower acts on a PrintingShow, which prints a start or
 * stop before passing it to the store's show.
 */
#include "qvtool/show_timecode.h"

#include <chrono>
#include <utility>
#include <vector>

#include "runtime/timer.h"
#include "state/timecode_follower.h"
#include "state/timecode_sync.h"
#include "timecode/clock.h"

namespace qvtool {

namespace {

using namespace std::chrono_literals;
namespace state = qv::state;
namespace timecode = qv::timecode;
using nlohmann::json;

// As often as the main window's reconcile loop reopens inputs.
constexpr auto kLtcReconcileInterval = 3s;

// The sources are taken by value because the coroutine outlives the constructor call that starts
// it. `running` refers to a member of ShowTimecode, so that object must live until the flag is
// cleared.
qv::runtime::Task<void> reconcile_ltc_inputs(std::shared_ptr<timecode::LtcInputs> inputs,
                                             std::vector<qv::model::TimecodeSource> sources,
                                             qv::runtime::BlockingPool& pool, std::stop_token stop,
                                             bool& running) {
  // Jobs and waits are named objects: g++ 12 destroys temporaries inside a
  // co_await expression twice.
  while (!stop.stop_requested()) {
    // The job copies the pointer and the sources, so it needs nothing from this coroutine's frame
    // if it is still running after a stop.
    auto job = [inputs, sources] { inputs->reconcile(sources); };
    auto reconciling = pool.run(std::move(job), std::nullopt, stop);
    (void)co_await std::move(reconciling);
    auto pause = qv::runtime::sleep_for(kLtcReconcileInterval, stop);
    // A stop during the pause must leave through the loop, since returning here would skip
    // clearing the flag and done() would stay false.
    if (!co_await std::move(pause)) break;
  }
  running = false;
}

qv::runtime::Task<void> follow(state::FollowedShow& show, std::stop_token stop, bool& running) {
  auto following = state::follow_timecode(show, timecode::clocks(), std::move(stop));
  co_await std::move(following);
  running = false;
}

// An index past the last cue gives null, so the event is still printed.
json cue_id_at(const qv::model::Project& project, std::size_t index) {
  if (index >= project.cues.size()) return nullptr;
  return project.cues[index].id;
}

}  // namespace

void ShowTimecode::PrintingShow::restart_cue(std::size_t index, double start_fraction) {
  const qv::model::Project& project = inner_.project();
  // Stays null when the index is out of range, the trigger source has no clock, or the clock has
  // no current frame.
  json frame = nullptr;
  if (index < project.cues.size()) {
    if (auto clock = timecode::clocks().state(project.cues[index].tctriggersource)) {
      if (auto f = clock->now_frames()) frame = *f;
    }
  }
  print_({{"event", "timecode_start"},
          {"cue", cue_id_at(project, index)},
          {"index", index},
          {"fraction", start_fraction},
          {"source_frame", frame}});
  // Handed on last, so the printed frame was read before the cue restarts.
  inner_.restart_cue(index, start_fraction);
}

void ShowTimecode::PrintingShow::stop_cue(std::size_t index) {
  print_(
      {{"event", "timecode_stop"}, {"cue", cue_id_at(inner_.project(), index)}, {"index", index}});
  inner_.stop_cue(index);
}

// followed_ is declared before printing_, which keeps a reference to it, so it is built first and
// destroyed later.
ShowTimecode::ShowTimecode(std::shared_ptr<state::GlobalStore> store,
                           state::GoTrackCommands& commands, qv::platform::audio::Hosts& hosts,
                           qv::runtime::BlockingPool& pool, qv::runtime::Executor ui, Print print)
    : followed_(store, commands, ui),
      printing_(followed_, std::move(print)),
      artnet_in_(timecode::clocks()),
      artnet_out_(timecode::clocks()),
      ltc_inputs_(std::make_shared<timecode::LtcInputs>(hosts, timecode::clocks())) {
  const auto& sources = store->project.peek().timecode_sources;
  state::sync_timecode_sources(timecode::clocks(), timecode::artnet::lists(), sources);
  // Set before the spawn, so done() cannot report true while the follower has yet to run.
  follower_running_ = true;
  qv::runtime::asio::co_spawn(ui, follow(printing_, stop_.get_token(), follower_running_),
                              qv::runtime::asio::detached);
  ltc_running_ = true;
  qv::runtime::asio::co_spawn(
      ui, reconcile_ltc_inputs(ltc_inputs_, sources, pool, stop_.get_token(), ltc_running_),
      qv::runtime::asio::detached);
}

}  // namespace qvtool
