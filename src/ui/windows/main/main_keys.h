// The main window's answer to its page's messages: keys go first to the
// window's dialog, then to the multitrack dialog while it is open, then to
// the table of main-window keys; the cue text panel reports when it has
// scrolled.
//
//   handle_main_window_message(message, {store, alerts, imports, control, play, stop_all});
//
// Keys (the "code" of a keydown, matched exactly; Shift changes only Escape):
//   Space            with the list shown (not the pad view): ends the
//                    multi-selection and, when the selected cue is in the
//                    shown group, plays it with the guarded GO, the
//                    selection moving on. A held key's repeats do nothing:
//                    only a new press is a GO.
//   Escape           stops every cue, sparing locked ones; with Shift the
//                    locked ones too. Its repeats stop nothing either.
//   Delete, Ctrl+Backspace
//                    asks before deleting the selected cue (or the
//                    multi-selection it belongs to).
//   ArrowUp/Down     selects the previous / next cue of the shown list.
//   Ctrl+KeyR        clears every cue's played mark.
//   Ctrl+KeyE        opens the cue editor for the selected cue.
//   Ctrl+KeyT        opens the cue text editor for the selected cue, on the
//                    main window.
// Escape first closes what is open over the window: the open dropdown list,
// else the popup panel (notifications, tags, volume) or context menu opened
// last; only with none open is it the Escape above. While the multitrack
// dialog is open only Escape acts: it closes what is open, else the dialog. A missing or non-text
// "code" reads as empty, a missing or non-boolean modifier as false. UI thread; actions that wait
// run as tasks through the links, so the next message is handled at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "playback/stop.h"
#include "runtime/task.h"
#include "state/alert_store.h"
#include "state/clipboard.h"
#include "state/global_store.h"
#include "state/go_commands.h"
#include "state/show_control.h"

namespace qv::ui::windows {

struct MainKeyLinks {
  std::shared_ptr<state::GlobalStore> store;
  state::AlertStore& alerts;
  state::ImportStore& imports;
  // What a confirmed delete stops the cues through.
  state::ShowControl& control;
  // Starts the guarded GO of the cue at that index (selection moving on).
  std::function<void(std::size_t cue)> play_selected;
  // Starts stopping every cue, the locked ones as asked.
  std::function<void(playback::LockedCues locked)> stop_all;
  // Start the openers of the cue editor and the cue text editor for the cue
  // at that index.
  std::function<void(std::size_t cue)> edit_cue;
  std::function<void(std::size_t cue)> edit_cue_text;
  // Closes the window's open dropdown list, else its popup or context menu
  // opened last; false when none was open.
  std::function<bool()> close_open_popup;
};

void handle_main_window_message(const nlohmann::json& message, const MainKeyLinks& links);

// Space's GO as the main window starts it for each keydown: the guarded GO
// of `cue`, the selection moving on, logged with whether the guard let it
// through. `go_links` is read when the GO starts.
runtime::Task<void> keyboard_go(std::shared_ptr<state::GlobalStore> store,
                                std::function<state::GoLinks()> go_links, std::size_t cue);

}  // namespace qv::ui::windows
