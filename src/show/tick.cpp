/*
 * Runs the store's playback tick as a background loop and ends it in two steps.
 */
#include "show/tick.h"

#include <utility>

namespace qv::show {

// ui_ is declared before tick_, so it copies the executor before the other initialiser moves it.
TickLoop::TickLoop(std::shared_ptr<state::GlobalStore> store, playback::PlaybackHost& host,
                   playback::Scheduler& scheduler, runtime::Executor ui)
    : ui_(ui), tick_(std::move(store), host, scheduler, std::move(ui)) {}

void TickLoop::start() {
  loop_.start(ui_, [this](std::stop_token stop) { return state::run_playback_tick(tick_, stop); });
}

runtime::Task<void> TickLoop::stop() {
  auto stopping = loop_.stop();
  co_await std::move(stopping);
  auto keeping = tick_.stop_keeping();
  co_await std::move(keeping);
}

}  // namespace qv::show
