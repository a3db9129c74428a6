// The main window's answer to its page's messages: keys go first to the
// window's dialog, then to the multitrack dialog while it is open, then to
// the table of main-window keys; the cue text panel reports when it has
// scrolled.
//
//   handle_main_window_message(message, {store, alerts, imports, play});
//
// Keys (the "code" of a keydown, matched exactly):
//   Space   with the list shown (not the pad view): ends the multi-selection
//           and, when the selected cue is in the shown group, plays it with
//           the guarded GO, the selection moving on.
// A missing or non-text "code" reads as empty, a missing or non-boolean
// modifier as false. UI thread; actions that wait run as tasks through the
// links, so the next message is handled at once.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>

#include "state/alert_store.h"
#include "state/clipboard.h"
#include "state/global_store.h"

namespace qv::ui::windows {

struct MainKeyLinks {
  state::GlobalStore& store;
  state::AlertStore& alerts;
  state::ImportStore& imports;
  // Starts the guarded GO of the cue at that index (selection moving on).
  std::function<void(std::size_t cue)> play_selected;
};

void handle_main_window_message(const nlohmann::json& message, const MainKeyLinks& links);

}  // namespace qv::ui::windows
