/*
 * Turns keydown messages into calls on the editor's links, with an open dialog taking precedence
 * over the editor's own keys.
 */
#include "ui/windows/edit_cue/edit_cue_keys.h"

#include <string>

#include "ui/widgets/window_events.h"

namespace qv::ui::windows {
namespace {

void keydown(const std::string& code, bool ctrl, const EditCueKeyLinks& links) {
  if (code.empty()) return;
  if (links.alerts.consume_keydown_when_modal(code)) return;
  if (links.imports.multitrack_files.peek().has_value()) {
    if (code == "Escape") links.imports.close_multitrack();
    // Returns for every key, so Delete or an arrow cannot act on the tracks behind the open
    // multitrack dialog.
    return;
  }
  if (code == "Escape") {
    // Delete works with or without ctrl, but Backspace alone does nothing.
    links.close_window();
  } else if (code == "Delete" || (ctrl && code == "Backspace")) {
    links.ask_remove_selected();
  } else if (code == "ArrowUp") {
    links.move_selection(-1);
  } else if (code == "ArrowDown") {
    links.move_selection(1);
  } else if (ctrl && code == "KeyT") {
    links.edit_cue_text();
  }
}

}  // namespace

void handle_edit_cue_message(const nlohmann::json& message, const EditCueKeyLinks& links) {
  if (!message.is_object() || widgets::message_text(message, "type") != "keydown") return;
  keydown(widgets::message_text(message, "code"), widgets::message_flag(message, "ctrl"), links);
}

}  // namespace qv::ui::windows
