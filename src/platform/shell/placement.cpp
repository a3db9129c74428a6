/*
 * Computes where windows go and how large popups are, mixing logical sizes with physical
 * positions. read_geometry takes a snapshot of a window, and the functions between it and the two
 * centring helpers work on such snapshots alone, without touching a window. Sizes are multiplied
 * by the scale and rounded to whole pixels before being combined with positions. A missing
 * position gives no result, and the window is then left where it is.
 */
#include "platform/shell/placement.h"

#include <algorithm>
#include <cmath>

namespace qv::platform::shell {
namespace {

int round_px(double v) {
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
  return static_cast<int>(std::lround(v));
}

double scale_of(const WindowGeometry& g) {
  // A zero or negative scale counts as 1, which also keeps the divisions by it valid.
  return g.scale > 0 ? g.scale : 1.0;
}

// The origin is in physical pixels but the size is logical, so the size needs scaling before the
// two are added.
struct Reference {
  PhysicalPoint origin;
  LogicalSize size;
};

// The content rectangle, else the outer frame's.
std::optional<Reference> reference_of(const WindowGeometry& g) {
  if (g.inner_position) return Reference{*g.inner_position, g.content};
  if (g.outer_position) return Reference{*g.outer_position, g.outer};
  return std::nullopt;
}

std::optional<PhysicalPoint> title_offset_of(const WindowGeometry& g) {
  if (!g.inner_position || !g.outer_position) return std::nullopt;
  // The distance from the frame's corner to the content's: content at (110, 140) in a frame at
  // (100, 100) gives (10, 40).
  return PhysicalPoint{g.inner_position->x - g.outer_position->x,
                       g.inner_position->y - g.outer_position->y};
}

struct Centre {
  double x = 0;
  double y = 0;
};

Centre centre_of(const Reference& r, double s) {
  return {round_px(r.size.width * s) * 0.5 + r.origin.x,
          round_px(r.size.height * s) * 0.5 + r.origin.y};
}

}  // namespace

WindowGeometry read_geometry(const Window& window) {
  WindowGeometry g;
  g.scale = window.scale_factor().value_or(1);
  g.inner_position = window.inner_position();
  g.outer_position = window.outer_position();
  g.content = window.inner_size().value_or(LogicalSize{});
  g.outer = g.content;
  if (auto frame = window.frame_extents()) {
    double s = scale_of(g);
    // Frame extents are physical, so they are divided by the scale first: 20 pixels of border at
    // scale 2 add 10 to the logical width.
    g.outer.width += round_px((frame->left + frame->right) / s);
    g.outer.height += round_px((frame->top + frame->bottom) / s);
  }
  return g;
}

// Four fifths of the main content, but no smaller than minimum on either axis. Content of 1200 by
// 800 with a minimum of 600 by 700 gives 960 by 700.
LogicalSize popup_inner_size_relative_to_main(const WindowGeometry& main, LogicalSize minimum) {
  double s = scale_of(main);
  int physical_w = round_px(main.content.width * s);
  int physical_h = round_px(main.content.height * s);
  int w = round_px(physical_w / s * 0.8);
  int h = round_px(physical_h / s * 0.8);
  return {std::max(w, minimum.width), std::max(h, minimum.height)};
}

std::optional<PhysicalPoint> popup_outer_position_at_create(const WindowGeometry& main,
                                                            LogicalSize inner) {
  auto reference = reference_of(main);
  if (!reference) return std::nullopt;
  // The popup does not exist yet, so the main window's scale and title offset stand in for its
  // own.
  double s = scale_of(main);
  int pw = std::max(round_px(inner.width * s), 1);
  int ph = std::max(round_px(inner.height * s), 1);
  Centre c = centre_of(*reference, s);
  PhysicalPoint offset = title_offset_of(main).value_or(PhysicalPoint{});
  // Subtracting the offset turns a content position into a frame position. With main content of
  // 1000 by 800 at (110, 140), offset (10, 40) and scale 1, the centre is (610, 540), and a 600 by
  // 400 popup goes to (300, 300).
  return PhysicalPoint{round_px(c.x - pw * 0.5 - offset.x), round_px(c.y - ph * 0.5 - offset.y)};
}

std::optional<PhysicalPoint> popup_position_on_main(const WindowGeometry& popup,
                                                    const WindowGeometry& main) {
  auto reference = reference_of(main);
  if (!reference) return std::nullopt;
  Centre c = centre_of(*reference, scale_of(main));
  double ps = scale_of(popup);
  int pw = round_px(popup.content.width * ps);
  int ph = round_px(popup.content.height * ps);
  // Prefers the popup's own offset, then the main window's, then none.
  PhysicalPoint offset =
      title_offset_of(popup).value_or(title_offset_of(main).value_or(PhysicalPoint{}));
  return PhysicalPoint{round_px(c.x - pw * 0.5 - offset.x), round_px(c.y - ph * 0.5 - offset.y)};
}

std::optional<PhysicalPoint> position_inside_area(const WindowGeometry& window,
                                                  const PhysicalRect& area) {
  if (!window.outer_position) return std::nullopt;
  const double s = scale_of(window);
  // With an area from 0 to 1920, a 400 wide window at 1800 moves to 1520; one 2200 wide first gets
  // -280 and then 0, so its near edge stays visible.
  auto inside = [](int at, int size, int start, int length) {
    at = std::min(at, start + length - size);  // back from the far edge first,
    return std::max(at, start);                // so the near edge wins
  };
  const PhysicalPoint at = *window.outer_position;
  const PhysicalPoint moved{inside(at.x, round_px(window.outer.width * s), area.x, area.width),
                            inside(at.y, round_px(window.outer.height * s), area.y, area.height)};
  // None also means that the window already fits and needs no move.
  if (moved == at) return std::nullopt;
  return moved;
}

PhysicalPoint main_window_position_on_screen(const Monitor& screen, const WindowGeometry& main) {
  double s = scale_of(main);
  int m = screen.scale > 0 ? screen.scale : 1;
  int w = round_px(main.outer.width * s);
  int h = round_px(main.outer.height * s);
  // The screen's origin is scaled by m, while its physical size is used as it is. A window larger
  // than the screen gets a negative margin and overhangs both sides.
  return {screen.x * m + (screen.physical_width - w) / 2,
          screen.y * m + (screen.physical_height - h) / 2};
}

void center_main_window_on_screen(Window& main) {
  auto screen = primary_monitor();
  if (!screen) return;
  main.move(main_window_position_on_screen(*screen, read_geometry(main)));
}

void center_popup_on_main_window(Window& popup, const Window& main) {
  if (auto at = popup_position_on_main(read_geometry(popup), read_geometry(main))) popup.move(*at);
}

}  // namespace qv::platform::shell
