// The page body's class picks the theme and the UI size:
//
//   body_class(true, model::UiSize::Small)   // "dark ui-small"
//   body_class(false, model::UiSize::Normal) // "light " (no size class)
//
// Assigning it replaces every class the body had, so switching the size keeps
// the theme and the other way round. Until it is set no theme token is
// defined, so a window is shown only once its body has a theme class.
#pragma once

#include <string>

#include "model/ui_values.h"
#include "ui/core/page_host.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

std::string body_class(bool dark_mode, model::UiSize size);

// The one-line script that assigns body_class to document.body.className.
std::string body_class_script(bool dark_mode, model::UiSize size);

// Sets the page's body class, without waiting. Every window root calls it
// from an effect on the settings' dark mode and UI size, so one settings
// change restyles every open window. UI thread.
void handle_dark_mode_change(core::PageHost& page, bool dark_mode, model::UiSize size);

// What the main window lays over its page while it lacks the keyboard focus:
// "Window not in focus" and "Shortcuts won't work!", stacked and centred
// (focus_overlay.css covers the page and lets clicks through).
core::VNode focus_overlay();

}  // namespace qv::ui::widgets
