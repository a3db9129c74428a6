/*
 * Translates page events between JSON text and PageEvent values. Parsing goes from the type name
 * to an EventType, then to the reader for that type's group of fields, and stops at the first
 * required field that is missing or mistyped; writing visits the detail variant and emits the same
 * field names. Both directions share one table of names indexed by the enum's value, and the
 * readers pick their group by enum ranges, so the declaration order of EventType is part of the
 * logic here.
 */
#include "ui/core/page_event.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>

namespace qv::ui::core {

namespace {

using nlohmann::json;

// The position of a name is the numeric value of its EventType, so this list and the enum must
// change together and in the same order: "dblclick" stands at index 1 and EventType::dblclick is
// 1.
constexpr std::array<std::string_view, 38> kNames{
    "click",        "dblclick",      "contextmenu", "mousedown", "mouseup",     "mousemove",
    "mouseenter",   "mouseleave",    "pointerdown", "pointerup", "pointermove", "pointerenter",
    "pointerleave", "pointercancel", "dragstart",   "dragenter", "dragover",    "dragleave",
    "dragend",      "drop",          "touchstart",  "touchmove", "touchend",    "touchcancel",
    "keydown",      "keyup",         "input",       "change",    "scroll",      "resize",
    "focus",        "focusout",      "blur",        "mounted",   "copy",        "cut",
    "paste",        "wheel"};
// Checks the count only: wheel is 37, so 38 names are required, but two swapped names would still
// compile. An enumerator added after wheel has to take its place here.
static_assert(kNames.size() == static_cast<std::size_t>(EventType::wheel) + 1);

std::optional<EventType> type_named(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<EventType>(i);
  }
  return std::nullopt;
}

// Both ends are included. The groups in read_detail hold only while their enumerators stay next to
// each other.
bool between(EventType t, EventType first, EventType last) {
  return t >= first && t <= last;
}

// Field readers: false when the field is missing or of another type.
bool read(const json& j, const char* name, double& out) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_number()) return false;
  out = it->get<double>();
  return true;
}
bool read(const json& j, const char* name, int& out) {
  auto it = j.find(name);
  // Wants a JSON integer: 1 passes, 1.0 does not.
  if (it == j.end() || !it->is_number_integer()) return false;
  auto v = it->get<std::int64_t>();
  // Checked in 64 bits before the narrowing, so 5000 is refused, not cut down.
  if (v < -1000 || v > 1000) return false;
  out = static_cast<int>(v);
  return true;
}
bool read(const json& j, const char* name, bool& out) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}
bool read(const json& j, const char* name, std::string& out) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// All four flags are required. The chain stops at the first bad one and may leave `m` partly
// filled; callers then give up the whole event.
bool read_modifiers(const json& j, Modifiers& m) {
  return read(j, "ctrlKey", m.ctrl) && read(j, "shiftKey", m.shift) && read(j, "altKey", m.alt) &&
         read(j, "metaKey", m.meta);
}

// An optional field: absent is fine, mistyped is not.
template <class T>
bool read_optional(const json& j, const char* name, T& out) {
  return !j.contains(name) || read(j, name, out);
}

// A number that is no usable index leaves grip_index unset and the event valid, while text in
// "gripIndex" fails the event. Both 7 and 7.0 give 7; 2.5 and -1 give no index.
bool read_grip(const json& j, PointerEvent& p) {
  if (!read_optional(j, "grip", p.grip)) return false;
  auto it = j.find("gripIndex");
  if (it == j.end()) return true;
  if (!it->is_number()) return false;
  // The bounds are tested before the cast, as converting a double outside the range of uint64_t is
  // undefined.
  const double index = it->get<double>();
  // A "data-index" that is no whole number names nothing.
  if (index >= 0 && index < 9.0e15 &&
      index == static_cast<double>(static_cast<std::uint64_t>(index))) {
    p.grip_index = static_cast<std::uint64_t>(index);
  }
  return true;
}

bool read_pointer(const json& j, PointerEvent& p) {
  return read(j, "pageX", p.page_x) && read(j, "pageY", p.page_y) &&
         read(j, "clientX", p.client_x) && read(j, "clientY", p.client_y) &&
         read(j, "offsetX", p.offset_x) && read(j, "button", p.button) &&
         read_modifiers(j, p.modifiers) && read_optional(j, "offsetY", p.offset_y) &&
         read_optional(j, "localX", p.local_x) && read_optional(j, "localY", p.local_y) &&
         read_grip(j, p);
}

// Types with no branch here, such as focus or copy, need no fields: they return true and leave
// std::monostate. On false `out` is untouched, because each branch fills a local value first.
bool read_detail(const json& j, EventType type, EventDetail& out) {
  using T = EventType;
  if (between(type, T::click, T::pointercancel)) {
    PointerEvent p;
    if (!read_pointer(j, p)) return false;
    out = p;
  } else if (between(type, T::dragstart, T::drop)) {
    DragEvent d;
    if (!read_pointer(j, d.pointer)) return false;
    // Only a drop must carry paths, and the array may be empty. For the other drag types the field
    // is ignored.
    if (type == T::drop) {
      auto it = j.find("paths");
      if (it == j.end() || !it->is_array()) return false;
      for (const auto& p : *it) {
        if (!p.is_string()) return false;
        d.paths.push_back(p.get<std::string>());
      }
    }
    out = std::move(d);
  } else if (between(type, T::touchstart, T::touchcancel)) {
    TouchEvent t;
    auto it = j.find("touches");
    if (it == j.end() || !it->is_array() || !read_modifiers(j, t.modifiers)) return false;
    for (const auto& p : *it) {
      TouchPoint tp;
      if (!p.is_object() || !read(p, "pageX", tp.page_x) || !read(p, "pageY", tp.page_y) ||
          !read(p, "clientX", tp.client_x) || !read(p, "clientY", tp.client_y)) {
        return false;
      }
      t.touches.push_back(tp);
    }
    out = std::move(t);
  } else if (between(type, T::keydown, T::keyup)) {
    KeyEvent k;
    if (!read(j, "key", k.key) || !read(j, "code", k.code) || !read(j, "repeat", k.repeat) ||
        !read_modifiers(j, k.modifiers)) {
      return false;
    }
    out = std::move(k);
  } else if (between(type, T::input, T::change)) {
    TextEvent t;
    if (!read(j, "value", t.value)) return false;
    out = std::move(t);
  } else if (type == T::scroll) {
    ScrollEvent s;
    if (!read(j, "scrollTop", s.scroll_top) || !read(j, "clientHeight", s.client_height)) {
      return false;
    }
    out = s;
  } else if (type == T::resize) {
    ResizeEvent r;
    if (!read(j, "width", r.width) || !read(j, "height", r.height)) return false;
    out = r;
  } else if (type == T::wheel) {
    WheelEvent w;
    if (!read(j, "deltaX", w.delta_x) || !read(j, "deltaY", w.delta_y) ||
        !read(j, "deltaMode", w.delta_mode)) {
      return false;
    }
    out = w;
  }
  return true;
}

void write_modifiers(json& j, const Modifiers& m) {
  j["ctrlKey"] = m.ctrl;
  j["shiftKey"] = m.shift;
  j["altKey"] = m.alt;
  j["metaKey"] = m.meta;
}

void write_pointer(json& j, const PointerEvent& p) {
  j["pageX"] = p.page_x;
  j["pageY"] = p.page_y;
  j["clientX"] = p.client_x;
  j["clientY"] = p.client_y;
  j["offsetX"] = p.offset_x;
  j["offsetY"] = p.offset_y;
  j["localX"] = p.local_x;
  j["localY"] = p.local_y;
  j["button"] = p.button;
  write_modifiers(j, p.modifiers);
  // Left out when unset, so that read_grip restores the same state: an absent "grip" stays empty
  // text and an absent "gripIndex" stays nullopt.
  if (!p.grip.empty()) j["grip"] = p.grip;
  if (p.grip_index) j["gripIndex"] = *p.grip_index;
}

// Adds the fields of one detail to `j`, which it only borrows. std::visit needs an overload for
// each alternative, so a new member of EventDetail does not compile until it is handled here.
struct WriteDetail {
  json& j;
  void operator()(std::monostate) const {}
  void operator()(const PointerEvent& p) const { write_pointer(j, p); }
  void operator()(const DragEvent& d) const {
    write_pointer(j, d.pointer);
    j["paths"] = d.paths;
  }
  void operator()(const TouchEvent& t) const {
    // Starts as an array so that no touches gives [] and not null, which read_detail would refuse.
    auto touches = json::array();
    for (const auto& p : t.touches) {
      touches.push_back({{"pageX", p.page_x},
                         {"pageY", p.page_y},
                         {"clientX", p.client_x},
                         {"clientY", p.client_y}});
    }
    j["touches"] = std::move(touches);
    write_modifiers(j, t.modifiers);
  }
  void operator()(const KeyEvent& k) const {
    j["key"] = k.key;
    j["code"] = k.code;
    j["repeat"] = k.repeat;
    write_modifiers(j, k.modifiers);
  }
  void operator()(const TextEvent& t) const { j["value"] = t.value; }
  void operator()(const ScrollEvent& s) const {
    j["scrollTop"] = s.scroll_top;
    j["clientHeight"] = s.client_height;
  }
  void operator()(const ResizeEvent& r) const {
    j["width"] = r.width;
    j["height"] = r.height;
  }
  void operator()(const WheelEvent& w) const {
    j["deltaX"] = w.delta_x;
    j["deltaY"] = w.delta_y;
    j["deltaMode"] = w.delta_mode;
  }
};

}  // namespace

std::string_view event_name(EventType type) {
  return kNames[static_cast<std::size_t>(type)];
}

std::expected<PageEvent, EventError> parse_page_event(std::string_view message) {
  // With exceptions off, bad text gives a discarded value instead of a throw.
  json j = json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::unexpected(EventError::not_json);
  if (!j.is_object()) return std::unexpected(EventError::not_an_object);
  PageEvent e;
  std::string name;
  if (!read(j, "type", name)) return std::unexpected(EventError::bad_field);
  auto type = type_named(name);
  // The type is settled before the handler is looked at, so a message with both wrong reports
  // unknown_type.
  if (!type) return std::unexpected(EventError::unknown_type);
  e.type = *type;
  auto h = j.find("handler");
  // Refuses negative and fractional ids: 3 is taken, -3 and 3.0 are bad_field.
  if (h == j.end() || !h->is_number_unsigned()) return std::unexpected(EventError::bad_field);
  e.handler = h->get<HandlerId>();
  if (!read_detail(j, e.type, e.detail)) return std::unexpected(EventError::bad_field);
  return e;
}

// Does not check that the detail fits the type: a click with an empty detail is written without
// coordinates, and parse_page_event would answer bad_field for it.
std::string to_message(const PageEvent& event) {
  json j{{"handler", event.handler}, {"type", event_name(event.type)}};
  std::visit(WriteDetail{j}, event.detail);
  return j.dump();
}

std::string_view describe(EventError e) {
  switch (e) {
    case EventError::not_json:
      return "not JSON";
    case EventError::not_an_object:
      return "not a JSON object";
    case EventError::unknown_type:
      return "unknown event type";
    case EventError::bad_field:
      return "missing or mistyped field";
  }
  return "unknown";
}

}  // namespace qv::ui::core
