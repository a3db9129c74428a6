/*
 * Asks before a removal and carries it out on Yes. The confirm functions pair a question with an
 * action and hand both to the alert store, which calls back with the answer. For cues the action
 * is remove_cues, which stops, erases and reselects one cue at a time; the other removals run the
 * action their caller supplies. Cues are carried by id because positions can go stale while a
 * question is open or a stop is awaited.
 */
#include "state/removal_confirmations.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "state/cue_list_commands.h"

namespace qv::state {

namespace {

AlertQuestion delete_question(std::string title, std::string text) {
  return {.title = std::move(title),
          .content = std::move(text),
          .yes = "Delete",
          .yes_variant = AlertButtonVariant::Danger,
          .cancel = CancelButton::shown};
}

// Any answer but Yes ends the callback without running the action. The callback is a coroutine
// lambda that reads `action` from its own closure, so the closure must live until the returned
// task is done.
void confirm(AlertStore& alerts, AlertQuestion question, RemovalAction action) {
  alerts.show(std::move(question),
              [action = std::move(action)](AlertResult result,
                                           std::optional<std::string>) -> runtime::Task<void> {
                if (result == AlertResult::Yes) co_await action();
              });
}

std::optional<std::size_t> index_of(const GlobalStore& store, const std::string& cue_id) {
  const auto& cues = store.project.peek().cues;
  auto found = std::ranges::find(cues, cue_id, &model::Cue::id);
  if (found == cues.end()) return std::nullopt;
  return static_cast<std::size_t>(found - cues.begin());
}

}  // namespace

// A count of 0 gets the singular wording too; 3 gives "delete 3 cues?".
AlertQuestion delete_cues_question(std::size_t count) {
  if (count < 2) return delete_question("Delete cue", "Are you sure you want to delete this cue?");
  return delete_question("Delete cues",
                         "Are you sure you want to delete " + std::to_string(count) + " cues?");
}

AlertQuestion remove_track_question() {
  return delete_question("Delete Track", "Are you sure you want to delete this track?");
}
AlertQuestion remove_output_question() {
  return delete_question("Delete Output", "Are you sure you want to delete this output?");
}
AlertQuestion remove_control_device_question() {
  return delete_question("Delete Control Device",
                         "Are you sure you want to delete this control device?");
}
AlertQuestion remove_timecode_source_question() {
  return delete_question("Delete Timecode Source",
                         "Are you sure you want to delete this timecode source?");
}

// `playback` is held by reference and must outlive the open question; the store is kept alive by
// the shared pointer.
void confirm_delete_cue(std::shared_ptr<GlobalStore> store, AlertStore& alerts,
                        ShowControl& playback, std::size_t index) {
  std::vector<std::string> ids;
  const auto& cues = store->project.peek().cues;
  for (std::size_t i : selection_for(*store, index)) {
    if (i < cues.size()) ids.push_back(cues[i].id);
  }
  // Built in its own statement because `ids` is moved into the action below, and the order in
  // which call arguments are evaluated is not fixed.
  AlertQuestion question = delete_cues_question(ids.size());
  confirm(alerts, std::move(question),
          [store = std::move(store), &playback, ids = std::move(ids)]() -> runtime::Task<void> {
            co_await remove_cues(store, playback, ids);
          });
}

// An id that is gone sorts as position 0 and is skipped in the loop, as is the second of two equal
// ids.
runtime::Task<void> remove_cues(std::shared_ptr<GlobalStore> store, ShowControl& playback,
                                std::vector<std::string> cue_ids) {
  // Highest position first, as the cues stand now.
  std::ranges::sort(cue_ids, std::ranges::greater{},
                    [&](const std::string& id) { return index_of(*store, id).value_or(0); });
  for (const std::string& id : cue_ids) {
    auto before = index_of(*store, id);
    if (!before) continue;
    const std::size_t selected = store->selected_cue.peek();
    auto stopping = playback.stop_cue(*before, {});
    co_await std::move(stopping);
    // The list may have changed while the scheduler was busy.
    auto at = index_of(*store, id);
    // Gone during the stop: there is nothing to erase, and the selection is left alone.
    if (!at) continue;
    store->project.update([&](model::Project& p) {
      p.cues.erase(p.cues.begin() + static_cast<std::ptrdiff_t>(*at));
    });
    // With five cues, position 3 selected and cues 1 and 3 removed, the first round keeps 3 (four
    // left) and the second clamps it to 2.
    select_cue_clamped(*store, selected);
  }
}

void confirm_remove_track(AlertStore& alerts, RemovalAction action) {
  confirm(alerts, remove_track_question(), std::move(action));
}
void confirm_remove_output(AlertStore& alerts, RemovalAction action) {
  confirm(alerts, remove_output_question(), std::move(action));
}
void confirm_remove_control_device(AlertStore& alerts, RemovalAction action) {
  confirm(alerts, remove_control_device_question(), std::move(action));
}
void confirm_remove_timecode_source(AlertStore& alerts, RemovalAction action) {
  confirm(alerts, remove_timecode_source_question(), std::move(action));
}

// The empty list is tested first, since count - 1 would wrap around at 0.
void select_cue_clamped(GlobalStore& store, std::size_t index) {
  const std::size_t count = store.project.peek().cues.size();
  clear_multi_select(store);
  store.selected_cue.set(count == 0 ? 0 : std::min(index, count - 1));
}

}  // namespace qv::state
