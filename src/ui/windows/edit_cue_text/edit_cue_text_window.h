// The cue text editor, titled "Edit cue text": the formatting toolbar above
// an editable element, written into its cue on every input.
//
//   contents.set(WindowKind::edit_cue_text, [](const WindowProps& p) {
//     return edit_cue_text_window({p.store, p.cue_index, p.cue_id});
//   });
//
// The cue is the one the window was opened for: it is found by its id on
// every render and every write (the index is only where it is looked first),
// so cues inserted or removed above it meanwhile do not redirect its text.
// Once that cue is gone the page is empty and input is dropped; a window
// opened on no cue shows nothing and writes nothing.
//
// Seed: the cue's text at the first render, as the editor's starting HTML
// (plain text escaped, its line breaks as <br>, inside a <div>), sanitised.
// Changes made elsewhere while the editor is open are not shown, and its
// next input overwrites them.
//
// Once the editable element is mounted (again), a page script (the previous
// one's task cancelled first) looks for it on up to 120 animation frames,
// sets its content to the seed, wires its input event once
// (dataset.cueRichWired) to send {"type":"cueRichInput","html":innerHTML},
// and selects all of it. Each such message stores the HTML, sanitised, in the
// cue, and asks the main window to scroll the cue back into view when it is
// the selected one. Other messages are ignored; a closed channel ends the
// task. Every value goes into the script as a JSON string literal.
//
// Keys, after the window's dialog: Escape (any modifiers) closes; Ctrl+U
// underlines; Ctrl+1…5 colour red, blue, yellow, green and the default text
// colour; with Shift or Alt held none of those is handled.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "state/global_store.h"
#include "ui/core/component.h"
#include "ui/core/page_host.h"

namespace qv::ui::windows {

struct EditCueTextWindowProps {
  std::shared_ptr<state::GlobalStore> store;
  std::size_t cue_index = 0;
  std::string cue_id;
  bool operator==(const EditCueTextWindowProps&) const = default;
};

core::VNode render_edit_cue_text_window(const EditCueTextWindowProps& props);
inline const core::FunctionComponent<EditCueTextWindowProps> edit_cue_text_window{
    "edit_cue_text_window", render_edit_cue_text_window};

// The page script that wires the element `element_id` with `seed_html`.
std::string cue_rich_wire_script(std::string_view element_id, std::string_view seed_html);

// What a keydown does in the editor. Returns whether it was handled;
// `close` closes the window.
bool handle_editor_key(const nlohmann::json& keydown, core::PageHost& page,
                       const std::function<void()>& close);

}  // namespace qv::ui::windows
