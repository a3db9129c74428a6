// What the batch edit and import windows share around their forms: the
// "container import-window" element and Escape closing the window. The
// window root has already offered each key to the window's dialog and let
// Escape close an open dropdown; a key that reaches the form window is
// therefore the window's own.
//
//   use_form_window_keys();                 // once per render, first thing
//   return form_window_frame(std::move(body));
//
// UI thread only.
#pragma once

#include <functional>
#include <string>

#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::windows {

// Installs the window's key handler: Escape (with any modifiers) closes the
// window, every other key does nothing.
void use_form_window_keys();

// Closes the window the calling component is drawn in; nothing outside a
// window. Valid while the component is mounted.
std::function<void()> use_close_window();

core::VNode form_window_frame(core::VNode body);

// The form's bottom bar: "Cancel" runs `close`; the submit button reads
// `submit_text` and runs `onsubmit` unless `disabled`.
core::VNode form_window_buttons(std::function<void()> close, std::string submit_text, bool disabled,
                                std::function<void(const core::PageEvent&)> onsubmit);

}  // namespace qv::ui::windows
