// The right-click menus of a row ("Copy"/"Paste", and the group choice): a
// window context menu (widgets/context_menu.h) built from a list of
// labelled entries, at the point the caller writes into `position`, closed
// by the next click anywhere or by a right-click outside it. The caller owns
// `position`; the menu writes none into it on closing.
//
//   auto where = core::use_signal<std::optional<MenuPoint>>(std::nullopt);
//   row_menu(RowMenuProps{where, entries})   // where.set({x, y}) opens it
//
// An entry's click runs its handler and then bubbles on: the popup closes
// the menu and the row around it sees the click. The popup moves left and
// up to stay inside the window.
//
// UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/core/component.h"
#include "ui/rows/row_item.h"

namespace qv::ui::rows {

struct RowMenuEntry {
  std::string text;
  RowEventCallback onclick;
  bool operator==(const RowMenuEntry&) const = default;
};

struct RowMenuProps {
  core::OwnedSignal<std::optional<MenuPoint>> position;
  std::vector<RowMenuEntry> entries;
  bool operator==(const RowMenuProps&) const = default;
};

core::VNode render_row_menu(const RowMenuProps& props);
inline const core::FunctionComponent<RowMenuProps> row_menu{"row_menu", render_row_menu};

}  // namespace qv::ui::rows
