// The page body's class picks the theme and the UI size:
//
//   body_class(true, model::UiSize::Small)   // "dark ui-small"
//   body_class(false, model::UiSize::Normal) // "light " (no size class)
//
// Assigning it replaces every class the body had, so switching the size keeps
// the theme and the other way round.
#pragma once

#include <string>

#include "model/ui_values.h"

namespace qv::ui::widgets {

std::string body_class(bool dark_mode, model::UiSize size);

// The one-line script that assigns body_class to document.body.className.
std::string body_class_script(bool dark_mode, model::UiSize size);

}  // namespace qv::ui::widgets
