// What the main window's cue list does with its rows: select, delete, play
// or stop, edit, drag, seek, copy, paste and group. Every index is the
// cue's place in the project; a stale or out-of-range one does nothing.
//
//   CueListActions actions{links};
//   actions.install(list);   // sets the list's callbacks
//
//   on_select         Shift: shift_select_cue; else select_cue, no scroll.
//   on_remove         the delete question for the row (or its selection).
//   on_play           a playing cue gets the guarded stop, any other the
//                     guarded GO from its start, the selection staying.
//                     Both share last_play_time, so a press within the
//                     minimum interval of the last GO or stop is ignored.
//   on_edit           opens the cue editor (a task).
//   on_drag_finished  move_cues when `from` is multi-selected, else
//                     move_cue; equal indices are passed on too.
//   onseek            the guarded GO from the fraction, selection staying.
//   oncopy            copies the cue; an index past the end empties the
//                     clipboard.
//   onpaste           a copied cue goes in at the index, else at
//                     cue_insertion_index: the multi-selection is cleared,
//                     the cue gets a new number and the active group when
//                     one is set, and each audio track is analysed again.
//                     A track or an empty clipboard pastes nothing.
//   on_set_group      the group of every cue selection_for gives.
//
// UI thread; the GO, the stop and the opener run as tasks on `ui`.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/cue.h"
#include "runtime/asio.h"
#include "state/alert_store.h"
#include "state/cue_store_ops.h"
#include "state/global_store.h"
#include "state/go_commands.h"
#include "state/show_control.h"
#include "ui/rows/cue_list.h"

namespace qv::ui::windows {

struct CueListActionLinks {
  std::shared_ptr<state::GlobalStore> store;
  std::shared_ptr<state::AlertStore> alerts;
  // What a confirmed delete stops the cues through.
  state::ShowControl* control = nullptr;
  std::function<state::GoLinks()> go_links;
  runtime::Executor ui;
  // Starts the cue editor's opener for that index.
  std::function<void(std::size_t cue)> edit_cue;
  // Where pasted audio tracks are analysed; none: not analysed.
  std::optional<state::AnalysisLinks> analysis;
};

class CueListActions {
 public:
  explicit CueListActions(CueListActionLinks links) : links_(std::move(links)) {}

  void install(rows::CueListProps<model::Cue>& list) const;

  void select(std::size_t index, bool shift) const;
  void remove(std::size_t index) const;
  void play(std::size_t index) const;
  void edit(std::size_t index) const;
  void drag_finished(std::size_t from, std::size_t to) const;
  void seek(std::size_t index, double fraction) const;
  void copy(std::size_t index) const;
  void paste(std::optional<std::size_t> index) const;
  void set_group(std::size_t index, const std::string& group_id) const;

 private:
  bool exists(std::size_t index) const;

  CueListActionLinks links_;
};

}  // namespace qv::ui::windows
