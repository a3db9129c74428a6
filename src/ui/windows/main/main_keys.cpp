#include "ui/windows/main/main_keys.h"

#include <string>

#include "state/cue_list_commands.h"
#include "state/selection.h"

namespace qv::ui::windows {
namespace {

std::string text_field(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void keydown(const std::string& code, const MainKeyLinks& links) {
  if (links.alerts.consume_keydown_when_modal(code)) return;
  if (links.imports.multitrack_files.peek().has_value()) {
    if (code == "Escape") links.imports.multitrack_files.set(std::nullopt);
    return;
  }
  if (code == "Space") {
    if (links.store.settings.peek().pad_view) return;
    state::clear_multi_select(links.store);
    if (state::selected_cue_visible(links.store))
      links.play_selected(links.store.selected_cue.peek());
  }
}

}  // namespace

void handle_main_window_message(const nlohmann::json& message, const MainKeyLinks& links) {
  if (!message.is_object()) return;
  std::string type = text_field(message, "type");
  if (type == "keydown") {
    keydown(text_field(message, "code"), links);
  } else if (type == "cueTextDidScroll") {
    links.store.pending_scroll_into_view_after_cue_text.set(false);
  }
}

}  // namespace qv::ui::windows
