// A row of tab buttons above one page; a click on a tab shows its page.
// The bar keeps the chosen tab itself (the first when it is created) and
// does not report it.
//
//   tab_bar(TabBarProps{
//       .titles = {"Outputs", "Control Devices", "Timecode", "General"},
//       .pages = {[] { return outputs_pane({}); }, [] { return devices_pane({}); }, ...},
//   })
//
// Only the chosen page is placed: switching tabs removes the previous page
// with its state (a field being typed in, a scroll position) and builds the
// chosen one afresh. More titles than pages leave the page area empty while
// a tab without a page is chosen; more pages than titles leave the extra
// pages unreachable but for the first.
//
// UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/core/component.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

struct TabBarProps {
  std::vector<std::string> titles{};
  // One builder per tab, called when its page is placed.
  std::vector<std::function<core::VNode()>> pages{};
  // Never equal: the bar renders with its parent and takes the newest
  // titles and pages.
  bool operator==(const TabBarProps&) const { return false; }
};

core::VNode render_tab_bar(const TabBarProps& props);
inline const core::FunctionComponent<TabBarProps> tab_bar{"tab_bar", render_tab_bar};

}  // namespace qv::ui::widgets
