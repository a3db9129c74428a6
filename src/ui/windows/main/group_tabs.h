// The strip of tabs above the cue list that chooses the active group: "All",
// one tab per project group (its colour dot and name) and "+", which asks
// for a new group's name and makes the new group active. A right-click on a
// group tab opens its menu: "Select All", "Rename", "Delete".
//
//   container.append(group_tabs(GroupTabsProps{store}).key("group-tabs"));
//
// Layout: "tab-bar group-tabs" holding the "All" button, the row
// "group-tabs-scroll" of group tabs, the "+" button and the group menu.
// The row scrolls sideways by the mouse wheel and by dragging; a click that
// ends a drag of more than 5 px does not choose a tab.
//
// The dialogs are the window's own (state::AlertStore from the context).
// UI thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "state/global_store.h"
#include "ui/core/component.h"

namespace qv::ui::windows {

struct GroupTabsProps {
  std::shared_ptr<state::GlobalStore> store;
  bool operator==(const GroupTabsProps&) const = default;
};

extern const core::FunctionComponent<GroupTabsProps> group_tabs;

// The page script that makes the row scroll sideways; a second run on the
// same element does nothing.
std::string_view group_tabs_scroll_script();

}  // namespace qv::ui::windows
