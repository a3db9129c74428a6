/*
 * Connects the cue list's callbacks to the store's commands, one method for each gesture. Rows are
 * named by index, and most methods check that index against the current project first, because the
 * list can change between drawing and click. Play and seek start a task on the UI executor, while
 * the others do their work or hand it on before returning. The project itself is changed directly
 * only by paste and set_group; other edits go through the state functions.
 */
#include "ui/windows/main/cue_list_actions.h"

#include <algorithm>
#include <utility>

#include "state/cue_list_commands.h"
#include "state/removal_confirmations.h"
#include "state/selection.h"

namespace qv::ui::windows {

void CueListActions::install(rows::CueListProps<model::Cue>& list) const {
  // The callbacks share one copy of this object, so they keep working after the original is
  // destroyed; its links are fixed at this moment.
  auto self = std::make_shared<const CueListActions>(*this);
  list.on_select = [self](std::size_t i, bool shift) { self->select(i, shift); };
  list.on_remove = [self](std::size_t i) { self->remove(i); };
  list.on_play = [self](std::size_t i) { self->play(i); };
  list.on_edit = [self](std::size_t i) { self->edit(i); };
  list.on_drag_finished = [self](std::size_t from, std::size_t to) {
    self->drag_finished(from, to);
  };
  list.onseek = [self](std::size_t i, double fraction) { self->seek(i, fraction); };
  list.oncopy = [self](std::size_t i) { self->copy(i); };
  list.onpaste = [self](std::optional<std::size_t> i) { self->paste(i); };
  list.on_set_group = [self](std::size_t i, const std::string& group) {
    self->set_group(i, group);
  };
}

bool CueListActions::exists(std::size_t index) const {
  return index < links_.store->project.peek().cues.size();
}

void CueListActions::select(std::size_t index, bool shift) const {
  if (!exists(index)) return;
  if (shift) {
    state::shift_select_cue(*links_.store, index);
  } else {
    state::select_cue(*links_.store, static_cast<std::int64_t>(index), state::Scroll::no);
  }
}

void CueListActions::remove(std::size_t index) const {
  if (!exists(index) || links_.control == nullptr) return;
  state::confirm_delete_cue(links_.store, *links_.alerts, *links_.control, index);
}

void CueListActions::play(std::size_t index) const {
  if (!exists(index)) return;
  const std::string& id = links_.store->project.peek().cues[index].id;
  // Whether the press means stop or play is settled here, by the state the user saw, and not when
  // the task gets to run.
  bool playing = links_.store->cue_manager.peek().is_cue_playing(id);
  runtime::spawn(links_.ui,
                 [store = links_.store, go = links_.go_links, index,
                  playing](std::stop_token) -> runtime::Task<void> {
                   if (playing) {
                     // The links are fetched by calling go() inside the task, so they are current
                     // when it runs.
                     auto stopping = state::stop_cue_safe(*store, go(), index, std::nullopt);
                     co_await std::move(stopping);
                   } else {
                     auto playing = state::play_cue_safe(*store, go(), index, std::nullopt, 0.0,
                                                         state::SelectNext::no);
                     co_await std::move(playing);
                   }
                 });
}

void CueListActions::edit(std::size_t index) const {
  if (exists(index) && links_.edit_cue) links_.edit_cue(index);
}

void CueListActions::drag_finished(std::size_t from, std::size_t to) const {
  const auto& block = links_.store->multi_selected.peek();
  // The row that was dragged decides: dragging a row outside the selection moves that row alone,
  // even while others are selected.
  if (std::find(block.begin(), block.end(), from) != block.end()) {
    state::move_cues(*links_.store, from, to);
  } else {
    state::move_cue(*links_.store, from, to);
  }
}

void CueListActions::seek(std::size_t index, double fraction) const {
  if (!exists(index)) return;
  runtime::spawn(links_.ui,
                 [store = links_.store, go = links_.go_links, index,
                  fraction](std::stop_token) -> runtime::Task<void> {
                   // A cue that is already playing takes this path too; unlike play, seeking has
                   // no stop branch.
                   auto playing = state::play_cue_safe(*store, go(), index, std::nullopt, fraction,
                                                       state::SelectNext::no);
                   co_await std::move(playing);
                 });
}

void CueListActions::copy(std::size_t index) const {
  const auto& cues = links_.store->project.peek().cues;
  if (index >= cues.size()) {
    links_.store->clipboard_store.copy_item(std::nullopt);
  } else {
    links_.store->clipboard_store.copy_item(state::ClipboardItem{cues[index]});
  }
}

void CueListActions::paste(std::optional<std::size_t> index) const {
  state::GlobalStore& store = *links_.store;
  auto item = store.clipboard_store.paste_item();
  // Points into the local `item`, which has to outlive the move out of it below. It is null for an
  // empty clipboard and for any item that is not a cue.
  auto* pasted = item ? std::get_if<model::Cue>(&*item) : nullptr;
  if (pasted == nullptr) return;
  std::size_t at = index.value_or(state::cue_insertion_index(store));
  // An index equal to the size is allowed and appends: with three cues, 3 is valid and 4 is
  // refused. This comes before the selection is cleared, so a refused paste changes nothing in the
  // project or selection.
  if (at > store.project.peek().cues.size()) return;
  model::Cue cue = std::move(*pasted);
  state::clear_multi_select(store);
  cue.number = state::get_new_cue_number(store);
  if (const auto& group = store.active_group.peek(); !group.empty()) cue.group = group;
  store.project.update([&](model::Project& p) {
    // Inserts a copy, since the loop below still reads the tracks of `cue`.
    p.cues.insert(p.cues.begin() + static_cast<std::ptrdiff_t>(at), cue);
  });
  // Analysis addresses the cue by its place in the project, so it can start only after the
  // insertion has put it at `at`.
  if (!links_.analysis) return;
  for (std::size_t t = 0; t < cue.tracks.size(); ++t) {
    if (cue.tracks[t].audio() != nullptr)
      state::force_analyze(links_.store, *links_.analysis, at, t);
  }
}

void CueListActions::set_group(std::size_t index, const std::string& group_id) const {
  if (!exists(index)) return;
  // Worked out before the update begins; each index is checked again inside it against the project
  // being changed.
  auto cues = state::selection_for(*links_.store, index);
  links_.store->project.update([&](model::Project& p) {
    for (std::size_t i : cues) {
      if (i < p.cues.size()) p.cues[i].group = group_id;
    }
  });
}

}  // namespace qv::ui::windows
