/*
 * Starts and ends the reconcile loop together with a watch on the project's output devices, whose
 * changes wake the loop for an early pass.
 */
#include "show/outputs.h"

#include <utility>

namespace qv::show {

OutputLoop::OutputLoop(state::GlobalStore& store, platform::audio::Hosts& hosts,
                       playback::Scheduler& scheduler, const state::ShowRegistries& registries,
                       state::InputReconcile inputs, std::chrono::milliseconds quiet_after)
    : store_(store),
      opener_(hosts, registries.bridges, quiet_after),
      loop_(store, hosts, pool_, opener_, scheduler, registries.bridges, registries.clocks,
            std::move(inputs)) {}

void OutputLoop::start(const runtime::Executor& ui) {
  devices_watch_.emplace(store_, ui, state::output_devices,
                         [this](const std::vector<state::OutputDevice>&) { wake(); });
  task_.start(ui, [this](std::stop_token stop) { return loop_.run(stop); });
}

runtime::Task<void> OutputLoop::stop() {
  // The watch goes first, so a project write during the wait below no longer wakes a loop that is
  // ending.
  devices_watch_.reset();
  auto stopping = task_.stop();
  co_await std::move(stopping);
}

}  // namespace qv::show
