/*
 * Turns the page's JSON messages into actions on the store and through the window's links. A
 * keydown is unpacked into a Key and offered to the modal dialog, then to open popups, then to the
 * multitrack dialog, and the first to take it ends the matter. What remains is matched against the
 * main window's keys.
 */
#include "ui/windows/main/main_keys.h"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/log.h"
#include "state/cue_list_commands.h"
#include "state/removal_confirmations.h"
#include "state/selection.h"
#include "ui/widgets/window_events.h"

namespace qv::ui::windows {
namespace {

void delete_selected_cue(const MainKeyLinks& links) {
  // The index can be out of range: in an empty project 0 >= 0 holds, and nothing is asked.
  std::size_t selected = links.store->selected_cue.peek();
  if (selected >= links.store->project.peek().cues.size()) return;
  state::confirm_delete_cue(links.store, links.alerts, links.control, selected);
}

struct Key {
  std::string code;
  bool ctrl = false;
  bool shift = false;
  bool repeat = false;
};

void keydown(const Key& key, const MainKeyLinks& links) {
  const std::string& code = key.code;
  const bool ctrl = key.ctrl;
  state::GlobalStore& store = *links.store;
  if (links.alerts.consume_keydown_when_modal(code)) return;
  // Closing is a side effect, so it is done once and its result kept: one Escape must not close a
  // popup and then also the dialog or the cues.
  const bool popup_closed = code == "Escape" && links.close_open_popup && links.close_open_popup();
  if (links.imports.multitrack_files.peek().has_value()) {
    if (code == "Escape" && !popup_closed) links.imports.close_multitrack();
    return;
  }
  if (popup_closed) return;
  if (code == "KeyE") {
    if (ctrl && links.edit_cue) links.edit_cue(store.selected_cue.peek());
  } else if (code == "KeyT") {
    if (ctrl && links.edit_cue_text) links.edit_cue_text(store.selected_cue.peek());
  } else if (code == "KeyR") {
    if (ctrl) state::reset_played_cues(store);
  } else if (code == "Space") {
    // A held key fires once: only a new press is a GO.
    if (key.repeat || store.settings.peek().pad_view) return;
    // Comes before the visibility check, so the multi-selection ends even when the selected cue is
    // outside the shown group and nothing plays.
    state::clear_multi_select(store);
    if (state::selected_cue_visible(store)) links.play_selected(store.selected_cue.peek());
  } else if (code == "Escape") {
    // Without this, holding the Escape that closed a popup would go on to stop the cues with its
    // first repeat.
    if (key.repeat) return;
    links.stop_all(key.shift ? playback::LockedCues::stop : playback::LockedCues::spare);
  } else if (code == "Delete" || (ctrl && code == "Backspace")) {
    delete_selected_cue(links);
  } else if (code == "ArrowUp") {
    state::select_adjacent_cue(store, -1);
  } else if (code == "ArrowDown") {
    state::select_adjacent_cue(store, 1);
  }
}

}  // namespace

void handle_main_window_message(const nlohmann::json& message, const MainKeyLinks& links) {
  if (!message.is_object()) return;
  std::string type = widgets::message_text(message, "type");
  if (type == "keydown") {
    keydown({.code = widgets::message_text(message, "code"),
             .ctrl = widgets::message_flag(message, "ctrl"),
             .shift = widgets::message_flag(message, "shift"),
             .repeat = widgets::message_flag(message, "repeat")},
            links);
  } else if (type == "cueTextDidScroll") {
    // Lowers the flag that the main window passes to the cue text as scroll_after_fit.
    links.store->pending_scroll_into_view_after_cue_text.set(false);
  }
}

// The parameters are taken by value, so they live in the coroutine and the store outlasts the wait
// for the GO.
runtime::Task<void> keyboard_go(std::shared_ptr<state::GlobalStore> store,
                                std::function<state::GoLinks()> go_links, std::size_t cue) {
  auto going =
      state::play_cue_safe(*store, go_links(), cue, std::nullopt, 0.0, state::SelectNext::yes);
  const bool played = co_await std::move(going);
  log::info("GO from the keyboard",
            {{"cue", static_cast<std::uint64_t>(cue)}, {"played", played ? "yes" : "dropped"}});
}

}  // namespace qv::ui::windows
