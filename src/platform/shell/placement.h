// Where windows go: the main window centred on the primary screen, a popup
// sized from the main window and centred over it, first before it exists
// (its outer position at creation) and again once it does.
//
//   auto main = read_geometry(main_window);
//   auto size = popup_inner_size_relative_to_main(main, {1024, 640});
//   auto at = popup_outer_position_at_create(main, size);   // none: the WM places it
//   ... create the popup hidden with `size` at `at`, then
//   if (auto p = popup_position_on_main(read_geometry(popup), main)) popup.move(*p);
//
// The arithmetic works on a geometry record, so it runs without a display.
// Positions are physical pixels, sizes logical ones; each product with the
// scale factor is rounded half away from zero (std::lround) before use.
// Reads that fail degrade: the inner position falls back to the outer one,
// a popup's title offset to the main window's and then to (0, 0); with no
// position at all nothing is placed. UI thread for the functions that read
// a Window.
#pragma once

#include <memory>
#include <optional>

#include "platform/shell/window.h"

namespace qv::platform::shell {

struct WindowGeometry {
  double scale = 1;  // backing scale factor; 0 (unreadable) counts as 1
  std::optional<PhysicalPoint> inner_position;
  std::optional<PhysicalPoint> outer_position;
  LogicalSize content;  // the content view
  LogicalSize outer;    // the outer frame, title bar included
};

// The window's geometry as far as the window system can tell now.
WindowGeometry read_geometry(const Window& window);

// 80 % of the main window's content, not below `minimum`.
LogicalSize popup_inner_size_relative_to_main(const WindowGeometry& main, LogicalSize minimum);

// The outer position at which a popup of logical inner size `inner` comes out
// with its content centred over the main window's content, assuming the
// popup's title bar equals the main window's. None when the main window's
// position cannot be read.
std::optional<PhysicalPoint> popup_outer_position_at_create(const WindowGeometry& main,
                                                            LogicalSize inner);

// The outer position that centres an existing popup's content over the main
// window's content; none when the main window's position cannot be read.
std::optional<PhysicalPoint> popup_position_on_main(const WindowGeometry& popup,
                                                    const WindowGeometry& main);

// The outer position that brings the window's outer frame inside `area`,
// moved as little as possible; a frame larger than the area keeps its
// top-left corner in it, so the title bar stays within reach. None when the
// frame is inside already or the window's outer position cannot be read.
std::optional<PhysicalPoint> position_inside_area(const WindowGeometry& window,
                                                  const PhysicalRect& area);

// The outer position that centres the window's outer frame on `screen`; the
// halving is done in integers.
PhysicalPoint main_window_position_on_screen(const Monitor& screen, const WindowGeometry& main);

// Centres `main` on the primary screen; nothing without a display.
void center_main_window_on_screen(Window& main);
// Moves `popup` over `main` (popup_position_on_main).
void center_popup_on_main_window(Window& popup, const Window& main);

// The window popups open over: the main window once it is known and still
// open, else the window asking.
template <class W>
W& desktop_for_popups(const std::weak_ptr<W>& main_desktop, W& calling) {
  if (auto main = main_desktop.lock()) {
    if (!main->window().is_closed()) return *main;
  }
  return calling;
}

}  // namespace qv::platform::shell
