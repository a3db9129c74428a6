/*
 * Runs the playback tick as one coroutine on the UI executor: it polls ready_ once per tick
 * period, then hands over to run_playback_tick.
 */
#include "qvtool/show_tick.h"

#include <exception>
#include <utility>

#include "playback/playback_tick.h"
#include "runtime/timer.h"

namespace qvtool {

ShowTick::ShowTick(std::shared_ptr<qv::state::GlobalStore> store, qv::playback::PlaybackHost& host,
                   qv::runtime::Executor ui, std::function<bool()> ready)
    : tick_(std::move(store), host, ui), ready_(std::move(ready)) {
  // The handler holds its own reference to the flag, not to this object, and sets it after an
  // exception too.
  qv::runtime::asio::co_spawn(ui, run(stop_.get_token()),
                              [done = done_](std::exception_ptr) { *done = true; });
}

qv::runtime::Task<void> ShowTick::run(std::stop_token stop) {
  // Named waits: g++ 12 destroys temporaries inside a co_await twice.
  while (!ready_()) {
    auto waiting = qv::runtime::sleep_for(qv::playback::kTickPeriod, stop);
    if (!co_await std::move(waiting)) co_return;
  }
  auto ticking = qv::state::run_playback_tick(tick_, stop);
  co_await std::move(ticking);
}

}  // namespace qvtool
