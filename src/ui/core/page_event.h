// Events a page sends back: one JSON object per event, one ordered stream per
// page. The page sends an event for a listener installed by a "listen" op
// (dom_ops.h), named by that listener's handler id; the core hands it to the
// newest closure of that listener, or drops it when the handler is retired.
//
//   {"handler":3,"type":"click","pageX":10,"pageY":20,"clientX":10,"clientY":20,
//    "offsetX":4,"button":0,"ctrlKey":false,"shiftKey":false,"altKey":false,"metaKey":false}
//
// Fields by "type" (names as the page's own event objects spell them):
//   click dblclick contextmenu mousedown mouseup mousemove mouseenter mouseleave
//   pointerdown pointerup pointermove pointerenter pointerleave pointercancel
//       "pageX" "pageY" "clientX" "clientY" "offsetX" (numbers), "button" (integer:
//       0 main, 1 middle, 2 secondary), "ctrlKey" "shiftKey" "altKey" "metaKey";
//       optional: "offsetY"; "localX" "localY", the pointer from the listening
//       element's top left corner (offsetX/Y are the target's, which for an SVG
//       shape is not that element); "grip" (text) and "gripIndex" (number), the
//       "data-grip" and "data-index" of the nearest element from the target up
//       to the listening one that has a "data-grip" (left out when none has)
//   dragstart dragenter dragover dragleave dragend drop
//       the pointer fields, and for drop "paths": the native paths of the
//       dropped files (array of text, possibly empty)
//   touchstart touchmove touchend touchcancel
//       "touches": the event's changed touches, each {"pageX","pageY","clientX","clientY"};
//       the four modifier flags
//   keydown keyup
//       "key" "code" (text), "repeat" (bool), the four modifier flags
//   input change
//       "value": the field's whole text
//   scroll
//       "scrollTop" "clientHeight" (numbers)
//   resize
//       "width" "height": the border-box size (numbers)
//   focus focusout blur mounted copy cut paste
//       nothing more
//   wheel
//       "deltaX" "deltaY" (numbers), "deltaMode" (integer: 0 pixels, 1 lines,
//       2 pages)
//
// Numbers may carry fractions. Extra fields are ignored; a missing or
// mistyped one makes the whole event malformed, and the core drops it with a
// debug log. UI thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/core/dom_ops.h"

namespace qv::ui::core {

enum class EventType : std::uint8_t {
  click,
  dblclick,
  contextmenu,
  mousedown,
  mouseup,
  mousemove,
  mouseenter,
  mouseleave,
  pointerdown,
  pointerup,
  pointermove,
  pointerenter,
  pointerleave,
  pointercancel,
  dragstart,
  dragenter,
  dragover,
  dragleave,
  dragend,
  drop,
  touchstart,
  touchmove,
  touchend,
  touchcancel,
  keydown,
  keyup,
  input,
  change,
  scroll,
  resize,
  focus,
  focusout,
  blur,
  mounted,
  copy,
  cut,
  paste,
  wheel,
};

// The page's name of the type ("click"); the "event" of a listen op.
std::string_view event_name(EventType type);

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  // The shortcut modifier: Ctrl on Linux.
  bool primary() const { return ctrl; }
  bool operator==(const Modifiers&) const = default;
};

struct PointerEvent {
  double page_x = 0, page_y = 0;
  double client_x = 0, client_y = 0;
  double offset_x = 0;
  int button = 0;
  Modifiers modifiers;
  double offset_y = 0;
  double local_x = 0, local_y = 0;          // from the listening element's top left
  std::string grip;                         // empty: no grip under the pointer
  std::optional<std::uint64_t> grip_index;  // its "data-index", when a whole number
};
struct DragEvent {
  PointerEvent pointer;
  std::vector<std::string> paths;  // drop only
};
struct TouchPoint {
  double page_x = 0, page_y = 0;
  double client_x = 0, client_y = 0;
};
struct TouchEvent {
  std::vector<TouchPoint> touches;
  Modifiers modifiers;
};
struct KeyEvent {
  std::string key;
  std::string code;
  bool repeat = false;
  Modifiers modifiers;
};
struct TextEvent {
  std::string value;
};
struct ScrollEvent {
  double scroll_top = 0;
  double client_height = 0;
};
struct ResizeEvent {
  double width = 0;
  double height = 0;
};
struct WheelEvent {
  double delta_x = 0;
  double delta_y = 0;
  int delta_mode = 0;  // 0 pixels, 1 lines, 2 pages
};

using EventDetail = std::variant<std::monostate, PointerEvent, DragEvent, TouchEvent, KeyEvent,
                                 TextEvent, ScrollEvent, ResizeEvent, WheelEvent>;

struct PageEvent {
  HandlerId handler = 0;
  EventType type = EventType::click;
  EventDetail detail;
};

enum class EventError : std::uint8_t { not_json, not_an_object, unknown_type, bad_field };

// Reads one message of the stream; never throws.
std::expected<PageEvent, EventError> parse_page_event(std::string_view message);
// The JSON text of an event, as a page would send it (the headless backend's).
std::string to_message(const PageEvent& event);

std::string_view describe(EventError e);

}  // namespace qv::ui::core
