// The cue editor's answer to its page's key messages.
//
//   handle_edit_cue_message(message, {alerts, imports, close_window, ...});
//
// An Escape that closed an open dropdown never comes here: the window root
// used it up; an open popup panel or context menu does not hold it back.
// Each keydown goes first to the window's dialog (Enter answers yes, Escape
// cancels, the rest are swallowed), then, while the multitrack dialog is
// open, only Escape acts: it closes that dialog.
// Otherwise ("code" matched exactly, "ctrl" the primary modifier):
//   Escape             closes the window
//   Delete, Ctrl+Backspace
//                      asks before deleting the selected track
//   ArrowUp/ArrowDown  selects the previous / next track
//   Ctrl+KeyT          opens the cue text editor for this cue
// A missing or non-text "code" reads as empty and a non-boolean "ctrl" as
// false, so such a message does nothing. UI thread only.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "state/alert_store.h"
#include "state/clipboard.h"

namespace qv::ui::windows {

struct EditCueKeyLinks {
  state::AlertStore& alerts;
  state::ImportStore& imports;
  std::function<void()> close_window;
  std::function<void()> ask_remove_selected;
  // Selects the track `delta` places away (set_track_index).
  std::function<void(int delta)> move_selection;
  std::function<void()> edit_cue_text;
};

void handle_edit_cue_message(const nlohmann::json& message, const EditCueKeyLinks& links);

}  // namespace qv::ui::windows
