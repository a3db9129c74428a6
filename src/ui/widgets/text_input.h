// The single-line text field of every window.
//
// The page owns the text while the user types: the field's text is set once
// when it is created, and afterwards only by a value-sync script that skips
// the focused field, except right after Enter. Re-renders never move the
// caret or drop typed characters, and the field still follows every change
// the application makes; leaving the field shows the application's value.
// A value the field already holds (the text just typed, when the owner
// adopts it) is not written back, so typed text never returns to the page.
//
//   text_input(TextInputProps{
//       .value = cue.name,
//       .oninput = [](const std::string& text) { ... adopt or not ... },
//       .onreturn = [] { ... },
//   })
//
// Ids are "text-input-N", N from one process-wide counter from 0. The
// stepper uses the same focus-out script. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

struct TextInputProps {
  std::string value{};
  core::Callback<void(const std::string&)> oninput{};
  // The input's class list ("text-center", "fill text-center").
  std::string class_name{};
  std::string placeholder{};
  // The input's type; empty for a plain text field, "password" masks it.
  std::string input_type{};
  // Focuses the field and selects its whole text once it is in the page.
  bool autofocus = false;
  // The element's id, read at the first render; empty gives a fresh one.
  std::string id{};
  core::Callback<void()> onreturn{};
  core::Callback<void()> onescape{};
  // While it lacks the focus, a text longer than the field shows its end
  // (a path's file name) rather than its start.
  bool show_end = false;
  bool operator==(const TextInputProps&) const = default;
};

// Writes `value` into the field unless it already holds it, or it has the
// focus and `force` is false.
std::string text_input_sync_script(std::string_view id, bool force, std::string_view value);
// Writes `value` into the field, focused or not.
std::string text_input_focus_out_script(std::string_view id, std::string_view value);
// Scrolls the field to its text's end unless it has the focus.
std::string text_input_show_end_script(std::string_view id);

inline constexpr std::string_view kSelectFocusedScript = "document.activeElement.select();";

core::VNode render_text_input(const TextInputProps& props);
inline const core::FunctionComponent<TextInputProps> text_input{"text_input", render_text_input};

}  // namespace qv::ui::widgets
