// What the pointer, the wheel and the modifier keys do on the waveform
// editor: trim and fade handle drags, gain automation point and segment
// drags, inserting and removing points, marker drags, the scrollbar, seeking
// with Ctrl held, the time read-out and the context menu's actions.
//
// A state machine over GestureState: idle (no drag) -> dragging on a grip's
// mouse-down -> idle on the window's next mouse-up, whatever the button.
// Each drag step recomputes the value from the pointer and the values
// recorded when the drag began (never from the previous step) and writes the
// track at once through the GestureTarget; automation changes are also
// pushed whole, sorted, to a playing copy of the track. Trims, fades and
// markers are not pushed: a playing copy keeps what it started with.
//
//   GestureState g;
//   View view{.zoom = 1, .scroll = 0, .width = 800, .height = 140, .left = 12};
//   area_mousedown(g, view, target, pointer);      // on the drawing area
//   window_mousemove(g, view, target, 420.0, 60);  // the window's mousemove
//   window_mouseup(g);
//
// Gestures that need a file time (everything but the scrollbar and the
// wheel) do nothing while the track has no analysis or a zero length. A
// point or marker index that is no longer in its list does nothing. A view
// under 14 px tall drags and inserts no points. Crossed trims and fades are
// stored as the pointer gives them.
//
// The command key is Ctrl on Linux: the window events' "ctrl". UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/duration.h"
#include "model/track.h"
#include "state/clipboard.h"
#include "ui/windows/waveform/waveform_geometry.h"

namespace qv::ui::windows::waveform {

enum class DragKind : std::uint8_t {
  TrimStart,
  TrimEnd,
  FadeIn,
  FadeOut,
  Point,  // index: an automation point
  Segment,
  Scrollbar,
  Marker,  // index: a marker
};

struct DragHandle {
  DragKind kind = DragKind::TrimStart;
  std::size_t index = 0;
  bool operator==(const DragHandle&) const = default;
};

// The cursor the editor shows: seek while Ctrl is held, else insert with Alt,
// remove with Alt and Shift.
enum class ModMode : std::uint8_t { none = 0, seek = 1, insert = 2, remove = 3 };

struct DragLabel {
  double x = 0;
  float y = 0;
  std::string text;
  bool operator==(const DragLabel&) const = default;
};

struct Hover {
  float x = 0;
  std::vector<std::string> lines;
  bool operator==(const Hover&) const = default;
};

struct GestureState {
  std::optional<DragHandle> drag;
  double drag_start_y = 0;  // page y when a point or segment drag began
  float drag_start_db = 0;  // the dragged point's gain then
  std::optional<std::size_t> seg_left, seg_right;
  float seg_left_db = 0, seg_right_db = 0;
  double sb_start_x = 0, sb_start_scroll = 0;  // page x and scroll when a thumb drag began
  std::optional<DragLabel> drag_label;
  std::optional<Hover> hover;
  ModMode mod_mode = ModMode::none;
  bool cmd_held = false;
  model::Duration menu_time;  // the file time the menu was opened at
  std::optional<std::size_t> menu_marker;
  bool operator==(const GestureState&) const = default;
};

// The view as the editor last drew it.
struct View {
  double zoom = 1.0;
  double scroll = 0.0;
  std::uint32_t width = 0;  // w
  float height = 0.0f;      // H, of the drawing area
  double left = 0.0;        // the drawing area's left edge in the page, at mount
};

// What a mouse-down was on: the nearest element with a "data-grip"
// attribute, and its "data-index". Only the drawing area listens; the grips
// carry no listeners.
enum class Grip : std::uint8_t {
  none,
  trim_start,
  trim_end,
  fade_in,
  fade_out,
  point,    // index: the point
  segment,  // index i: the stretch between points i - 1 and i (0 and n: the open ends)
  marker,   // index: the marker
};
// "trim-start", "trim-end", "fade-in", "fade-out", "point", "segment",
// "marker"; none for anything else.
Grip grip_named(std::string_view name);
std::string_view grip_name(Grip grip);

// Which handler acts on a mouse-down, by the grips' priority and
// pass-through rules: a held Ctrl lets every grip through to a seek; a
// handle starts its drag and lets Alt through to an insert; a point starts
// its drag, or is removed with Alt and Shift; a segment starts its drag, or
// with Alt lets the press through (an insert unless Shift is held); a
// marker starts its drag whatever Alt and Shift say.
struct MouseDownRoute {
  enum class AtGrip : std::uint8_t { nothing, start_drag, remove_point } grip = AtGrip::nothing;
  enum class AtArea : std::uint8_t { nothing, seek, insert } area = AtArea::nothing;
  bool operator==(const MouseDownRoute&) const = default;
};
MouseDownRoute route_mousedown(Grip grip, bool alt, bool shift, bool cmd_held);

// A pointer event on the drawing area.
struct AreaPointer {
  double x = 0;  // from the drawing area's left edge
  double y = 0;  // from its top
  double page_y = 0;
  double client_x = 0, client_y = 0;
  bool alt = false, shift = false;
  Grip grip = Grip::none;
  std::optional<std::size_t> index;  // the grip's "data-index"
};

// What the gestures read and change; the editor's is over the store.
class GestureTarget {
 public:
  virtual ~GestureTarget() = default;
  // The edited track; null once it is gone.
  virtual const model::AudioTrack* audio() const = 0;
  // One write of the track (nothing once it is gone).
  virtual void edit(const std::function<void(model::AudioTrack&)>& change) = 0;
  // Hands the points to a playing copy of the track.
  virtual void push_automation(const model::VolumeAutomation& automation) = 0;
  virtual std::uint32_t next_marker_id() const = 0;
  // Plays the track from this fraction of its trimmed region.
  virtual void seek(double fraction) = 0;
  virtual void set_scroll(double scroll) = 0;
  virtual state::ClipboardStore& clipboard() = 0;
  // Takes the keyboard focus from any field, before a drag.
  virtual void blur() = 0;
  // The read-out lines for a file time (readout_lines with the cue's facts).
  virtual std::vector<std::string> readout(model::Duration t) const = 0;
};

// The file's length in seconds; none without analysis or for a zero length.
std::optional<double> file_seconds(const model::AudioTrack& audio);

// A mouse-down on the drawing area or one of its grips, routed as above.
void area_mousedown(GestureState& g, const View& view, GestureTarget& target, const AreaPointer& p);
// Pointer move and leave over the drawing area: mode and read-out.
void area_pointer_move(GestureState& g, const View& view, const GestureTarget& target,
                       const AreaPointer& p);
void area_leave(GestureState& g);
// Right-click on the drawing area (or on a marker's grip): the client
// position to open the menu at.
std::pair<double, double> area_context_menu(GestureState& g, const View& view,
                                            const GestureTarget& target, const AreaPointer& p);
void area_wheel(const View& view, GestureTarget& target, double dx, double dy, WheelMode mode);

// The scrollbar: a press on the thumb starts its drag; one elsewhere on the
// track (at x from its left edge) centres the thumb there.
void thumb_mousedown(GestureState& g, const View& view, double page_x);
void track_mousedown(const View& view, GestureTarget& target, double x);

// The window's events. A mousemove without a numeric pageX is dropped by
// the caller; a missing pageY is 0.
void window_mousemove(GestureState& g, const View& view, GestureTarget& target, double page_x,
                      double page_y);
void window_mouseup(GestureState& g);
void window_keydown(GestureState& g, bool ctrl);
void window_keyup(GestureState& g, std::string_view code);

// The context menu: its first item's label and the four actions.
std::string menu_first_label(const GestureState& g, const model::AudioTrack* audio);
void menu_add_or_remove_marker(GestureState& g, GestureTarget& target);
void menu_copy_automation(GestureTarget& target);
void menu_paste_automation(GestureTarget& target);

}  // namespace qv::ui::windows::waveform
