/*
 * Gives the open multiplexes the equalizer settings of the outputs that play through them, and the
 * analyser tap or null. The task functions take the scheduler lock first and leave without effect
 * if they get no guard. push_eq_and_rta then groups the outputs by device key and hands each
 * multiplex its group, while the manager keeps the shared equalizer objects and the installed tap
 * between pushes.
 */
#include "playback/output_eq_taps.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qv::playback {

namespace {

// Compares by value but returns the cached pointer, so equal settings keep one identity. A change
// makes a new object, because the old one may still be held by an earlier push.
std::shared_ptr<const model::Equalizer> shared_eq(MultiplexManager& manager,
                                                  const model::Output& output) {
  if (auto it = manager.output_eqs.find(output.id);
      it != manager.output_eqs.end() && *it->second == output.equalizer) {
    return it->second;
  }
  auto eq = std::make_shared<const model::Equalizer>(output.equalizer);
  manager.output_eqs.insert_or_assign(output.id, eq);
  return eq;
}

// An install without a device key matches every multiplex; with one, the others get null.
std::shared_ptr<mixer::RtaTap> tap_for(const MultiplexManager& manager, std::string_view key) {
  if (!manager.rta) return nullptr;
  if (manager.rta->device_key && *manager.rta->device_key != key) return nullptr;
  return manager.rta->tap;
}

}  // namespace

void push_eq_and_rta(MultiplexManager& manager, std::span<const model::Output> outputs) {
  std::map<std::string, std::vector<mixer::EqOutput>, std::less<>> lists;
  for (const model::Output& output : outputs) {
    mixer::EqOutput eq;
    eq.output_id = output.id;
    eq.eq = shared_eq(manager, output);
    // A negative offset becomes channel 0; cast directly, -1 would wrap to a huge index.
    eq.first_channel = static_cast<std::size_t>(std::max(output.offset, 0));
    eq.channel_count = output.mix == model::OutputMix::Mono ? 1 : 2;
    lists[device_key(output)].push_back(std::move(eq));
  }
  // `outputs` must be the full project list: an output left out loses its cached object and gets a
  // new identity next time.
  std::erase_if(manager.output_eqs, [&](const auto& entry) {
    return std::ranges::none_of(outputs,
                                [&](const model::Output& o) { return o.id == entry.first; });
  });
  // Walks the multiplexes rather than `lists`, so one that lost its last output gets an empty list
  // in place of its old EQs.
  for (const auto& [key, mux] : manager.multiplexes) {
    std::vector<mixer::EqOutput> list;
    if (auto it = lists.find(key); it != lists.end()) list = std::move(it->second);
    mux->send_output_eqs(std::move(list));
    mux->send_rta_tap(tap_for(manager, key));
  }
}

runtime::Task<void> push_output_eqs(Scheduler& sched, std::vector<model::Output> outputs) {
  auto guard = co_await sched.lock.lock();
  if (!guard) co_return;
  push_eq_and_rta(sched.manager, outputs);
}

runtime::Task<void> install_rta(Scheduler& sched, std::vector<model::Output> outputs,
                                std::optional<std::string> device_key,
                                std::shared_ptr<mixer::RtaTap> tap) {
  auto guard = co_await sched.lock.lock();
  if (!guard) co_return;
  // Set before the push, which reads the tap from the manager.
  sched.manager.rta = RtaInstall{std::move(device_key), std::move(tap)};
  push_eq_and_rta(sched.manager, outputs);
}

runtime::Task<void> clear_rta(Scheduler& sched, std::shared_ptr<mixer::RtaTap> tap) {
  auto guard = co_await sched.lock.lock();
  if (!guard) co_return;
  MultiplexManager& manager = sched.manager;
  if (!manager.rta || manager.rta->tap != tap) co_return;
  manager.rta.reset();
  for (const auto& [key, mux] : manager.multiplexes) mux->send_rta_tap(nullptr);
}

}  // namespace qv::playback
