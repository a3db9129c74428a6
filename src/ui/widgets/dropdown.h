// The choice widget of every window: a button showing the current value's
// label that opens a list of all choices next to itself.
//
// The list is not drawn inside the widget, where a scrolling or clipping
// container could cut it: the window root holds one open-list record and
// draws it once, with fixed positioning, so at most one list is open per
// window.
//
//   // In the window root's render:
//   const auto dropdowns = use_dropdown_host();
//   ... global_dropdown({}) once, anywhere under the root ...
//   ... on Escape: if (close_open_dropdown(dropdowns.get())) return;  // key used up
//
// The same host keeps the window's open popup panels and context menus
// (use_closed_by_escape), so that the main window's Escape closes whatever
// lies on top (the list, else the popup opened last) before it stops the
// show. A secondary window's Escape takes only the list and otherwise
// closes the window.
//
//   // Anywhere below:
//   dropdown(DropdownProps{
//       .options = {{"linear", "Linear"}, {"exp", "Exponential"}},
//       .value = fade.curve,
//       .onchange = [](std::string value, std::string label) { ... },
//   })
//
// A click on the button measures the widget and the window (an async task
// of the widget) and then opens the list; a choice closes the list and then
// calls `onchange`, also for the entry that is already current. The list
// shows copies of the options and the value taken when it opened. When the
// widget that opened the list is removed, the list closes with it, so a
// choice never reaches a handler of a widget that is gone. There is no
// keyboard navigation of the list.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reactive/signal.h"
#include "ui/core/component.h"
#include "ui/core/page_host.h"
#include "ui/core/vnode.h"

namespace qv::ui::widgets {

// (value, label)
using DropdownOption = std::pair<std::string, std::string>;

// Where the list goes, in client pixels.
struct DropdownPlacement {
  double left = 0;
  // The list's top edge when opening down, its distance from the window's
  // bottom edge when opening up.
  double anchor = 0;
  double min_width = 0;   // at least 160
  double max_height = 0;  // 80 to 320
  bool open_up = false;
  bool operator==(const DropdownPlacement&) const = default;
};

// The open list: copies taken when it opened, the opener's handler and the
// placement. `owner` names the widget that opened it.
struct OpenDropdown {
  std::vector<DropdownOption> options{};
  std::string value{};
  std::function<void(std::string value, std::string label)> onchange{};
  DropdownPlacement place{};
  std::uint64_t owner = 0;
};

// A popup panel or context menu that is open, and how to close it.
struct OpenPopup {
  std::uint64_t id = 0;
  std::function<void()> close;
};

// The window's open-list state; none while no list is open. `popups` holds
// the open popup panels and context menus, the one opened last at the end.
struct DropdownHost {
  reactive::Signal<std::optional<OpenDropdown>> open;
  std::vector<OpenPopup> popups;
};

// The window size the list is placed in when the page does not tell it.
inline constexpr double kDropdownFallbackWidthPx = 1280;
inline constexpr double kDropdownFallbackHeightPx = 800;

// The list's place for a widget at `widget` in a window `width` x `height`.
DropdownPlacement place_dropdown(const core::Rect& widget, double width, double height);
// The list's inline style:
// "left: 8px; top: 50px; bottom: auto; min-width: 160px; max-height: 320px;"
std::string dropdown_list_style(const DropdownPlacement& place);
// The container's class.
std::string dropdown_container_class(bool fill);

// Hook for a window root: makes the state on the first render, provides it
// to the root and everything below it, and returns it on every render.
std::shared_ptr<DropdownHost> use_dropdown_host();

// Closes the open list. False without a host or an open list: the caller's
// Escape was not used up.
bool close_open_dropdown(DropdownHost* host);
// The main window's Escape: closes the open list, else the popup panel or
// context menu opened last. False when nothing was open: the Escape is the
// window's.
bool close_open_popup(DropdownHost* host);

// Hook for popup panels and context menus: while `is_open()` (read in an
// effect, so its signals are followed) the window's host lists the popup,
// and close_open_popup closes it through `close`. Without a host it does
// nothing.
void use_closed_by_escape(std::function<bool()> is_open, std::function<void()> close);

struct DropdownProps {
  std::vector<DropdownOption> options{};
  // Adds "fill" to the container, so it stretches in a flex row.
  bool fill = false;
  // Compared byte for byte with the options' values.
  std::string value{};
  core::Callback<void(std::string value, std::string label)> onchange{};
  bool operator==(const DropdownProps&) const = default;
};

// Without a host above it, the widget shows its value and ignores clicks.
core::VNode render_dropdown(const DropdownProps& props);
inline const core::FunctionComponent<DropdownProps> dropdown{"dropdown", render_dropdown};

struct GlobalDropdownProps {
  bool operator==(const GlobalDropdownProps&) const = default;
};

// The open list and its overlay; nothing while none is open. Belongs under
// the component that called use_dropdown_host.
core::VNode render_global_dropdown(const GlobalDropdownProps& props);
inline const core::FunctionComponent<GlobalDropdownProps> global_dropdown{"global_dropdown",
                                                                          render_global_dropdown};

}  // namespace qv::ui::widgets
