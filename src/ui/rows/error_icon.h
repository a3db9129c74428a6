// One status icon of a row: a small symbol in the colour of its level (red
// error, yellow warning, green info), drawn as a mask of the icon's image,
// whose text shows in the window's tooltip while the pointer rests on it.
//
//   error_icon(ErrorIconProps{icons::LOCK, ErrorIconLevel::info, "Cue is locked"})
//
// Leaving the icon, or the icon going away (the row scrolled off, the
// problem solved), hides the tooltip. In a window without a tooltip store
// hovering does nothing. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "ui/core/component.h"
#include "ui/rows/row_item.h"

namespace qv::ui::rows {

struct ErrorIconProps {
  std::string_view icon;  // the image's URL (icons.h)
  ErrorIconLevel level = ErrorIconLevel::error;
  std::string text;  // the tooltip
  bool operator==(const ErrorIconProps&) const = default;
};

// "icon-error {warning} {info}": "icon-error  " for an error.
std::string error_icon_class(ErrorIconLevel level);
// The mask of the icon's image, for engines with and without the prefix.
std::string error_icon_style(std::string_view icon_url);

core::VNode render_error_icon(const ErrorIconProps& props);
inline const core::FunctionComponent<ErrorIconProps> error_icon{"error_icon", render_error_icon};

}  // namespace qv::ui::rows
