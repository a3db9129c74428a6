/*
 * Carries out one request from the browser remote and sends its answer. handle_remote_action
 * awaits perform, which branches on the kind of action: playing and stopping are awaited as tasks,
 * while the other actions finish at once through a visitor. The bool that perform returns becomes
 * the reply, and a caught exception counts as a refusal.
 */
#include "state/remote_actions.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/log.h"
#include "project/settings_ops.h"
#include "state/selection.h"

namespace qv::state {

namespace {

// Gathers the call operators of several lambdas into one overload set. A lambda naming the exact
// action type wins over the generic one, so the generic one takes only what the others leave.
template <class... F>
struct RemoteActionVisitor : F... {
  using F::operator()...;
};

// The index holds only for the project as it stands now, so it is looked up right before the
// command that takes it.
std::optional<std::size_t> remote_cue_index(const model::Project& project, std::string_view id) {
  const auto it =
      std::ranges::find_if(project.cues, [id](const model::Cue& c) { return c.id == id; });
  if (it == project.cues.end()) return std::nullopt;
  return static_cast<std::size_t>(it - project.cues.begin());
}

// The toggle is given a callback that saves the settings through the store and ignores the
// settings passed to it.
template <class Toggle>
void toggle_setting(GlobalStore& store, Toggle toggle) {
  store.settings.update([&](project::Settings& s) {
    toggle(s, [&store](const project::Settings&) { store.save_settings(); });
  });
}

bool set_output_volume(GlobalStore& store, const remote::SetOutputVolume& action) {
  // This has to come before the clamp: comparisons with NaN are false, so the clamp would let it
  // through into the project. Infinities are clamped like other numbers: 1.7 and plus infinity
  // both become 1.0.
  if (std::isnan(action.volume)) return false;
  const double volume = std::clamp(action.volume, 0.0, 1.0);
  const auto& outputs = store.project.peek().outputs;
  const auto it =
      std::ranges::find_if(outputs, [&](const model::Output& o) { return o.id == action.id; });
  if (it == outputs.end()) {
    log::from_network(log::Level::info, "remote: set_output_volume with unknown output id ",
                      action.id);
    return false;
  }
  // `it` points into the read-only view from peek, so the position is carried into the update as
  // an index.
  const auto index = static_cast<std::size_t>(it - outputs.begin());
  store.project.update([&](model::Project& p) { p.outputs[index].volume = volume; });
  store.cue_manager.peek().set_output_volume(action.id, volume);
  return true;
}

// Awaited operations are named first: g++ 12 destroys temporaries inside a
// co_await expression twice.
runtime::Task<bool> perform(GlobalStore& store, GoLinks links, RemoteAction action) {
  // `action` is held by value in the coroutine, so the pointers from get_if stay valid across the
  // awaits.
  if (const auto* play = std::get_if<remote::PlayCue>(&action)) {
    const auto index = remote_cue_index(store.project.peek(), play->id);
    if (!index) {
      log::from_network(log::Level::info, "remote: play_cue with unknown cue id ", play->id);
      co_return false;
    }
    // The desk's standby stays where the operator put it.
    auto going = play_cue_safe(store, links, *index, std::nullopt, 0.0, SelectNext::no);
    // The GO's own result is the answer, so one dropped by the guard is reported as false.
    co_return co_await std::move(going);
  }
  if (const auto* stop = std::get_if<remote::StopCue>(&action)) {
    const auto index = remote_cue_index(store.project.peek(), stop->id);
    if (!index) {
      log::from_network(log::Level::info, "remote: stop_cue with unknown cue id ", stop->id);
      co_return false;
    }
    // Guarded as a row's stop: a double tap on a phone's row that started
    // the cue must not stop it again. A dropped stop is still an answer true.
    auto stopping = stop_cue_safe(store, links, *index, std::nullopt);
    co_await std::move(stopping);
    co_return true;
  }
  if (std::holds_alternative<remote::StopAll>(action)) {
    auto stopping = links.control.stop_all(playback::LockedCues::spare, {});
    co_await std::move(stopping);
    co_return true;
  }
  // The actions left need no waiting. The visitor must still accept each alternative of the
  // variant to compile, which is why it ends with a generic lambda.
  co_return std::visit(
      RemoteActionVisitor{
          [&](const remote::ResetPlayedCues&) {
            reset_played_cues(store);
            return true;
          },
          [&](const remote::ToggleMultiplay&) {
            toggle_setting(store, project::toggle_multiplay);
            return true;
          },
          [&](const remote::ToggleSelectNextOnPlay&) {
            toggle_setting(store, project::toggle_select_next_cue_on_play);
            return true;
          },
          [&](const remote::SetOutputVolume& volume) { return set_output_volume(store, volume); },
          [](const auto&) { return false; },  // handled above
      },
      action);
}

}  // namespace

runtime::Task<void> handle_remote_action(GlobalStore& store, GoLinks links, RemoteAction action,
                                         comms::RemoteReply reply) {
  bool accepted = false;
  try {
    auto performing = perform(store, std::move(links), std::move(action));
    accepted = co_await std::move(performing);
  } catch (const std::exception& e) {
    // The server still gets its one answer.
    log::error("remote action failed", {{"err", e.what()}});
  }
  // Standing after the try block, this one send serves both the normal path and the caught one,
  // where `accepted` is still false.
  reply.send(accepted);
}

}  // namespace qv::state
