/*
 * Turns row events, page messages and container events into writes to the signals of one shared
 * ListState. use_list_state creates that state and starts the task that feeds page messages to
 * handle_list_message, while the row functions and the container's listeners write the same
 * signals from element events. A drag thus begins in row_drag_started, moves in row_entered and
 * ends in handle_list_message; seeks are passed on to the functions of seek_gesture.h. Heights and
 * scroll offsets meet in update_window_start, which picks the first row to draw.
 */
#include "ui/rows/list_gestures.h"

#include <cmath>
#include <memory>
#include <utility>

#include "ui/rows/cue_row.h"
#include "ui/rows/list_window.h"
#include "ui/widgets/window_events.h"

namespace qv::ui::rows {

using core::EventType;
using core::PageEvent;

namespace {

template <class V>
void write_if_changed(const core::OwnedSignal<V>& signal, V value) {
  if (signal.peek() != value) signal.set(std::move(value));
}

// A drag event carries its pointer nested inside it, so both kinds are unwrapped here. Other
// events give null, which callers must handle.
const core::PointerEvent* pointer_of(const PageEvent& e) {
  if (const auto* p = std::get_if<core::PointerEvent>(&e.detail)) return p;
  if (const auto* d = std::get_if<core::DragEvent>(&e.detail)) return &d->pointer;
  return nullptr;
}

// Asks the container for its height; a failed answer or noise changes nothing.
runtime::Task<void> measure_list_viewport(core::ElementRef element,
                                          core::OwnedSignal<double> viewport_height,
                                          std::stop_token stop) {
  auto rect = co_await element.client_rect(stop);
  // A stop can arrive while the answer is pending, so it is checked after the wait and before the
  // signal is touched.
  if (!rect || stop.stop_requested()) co_return;
  const double h = rect->height;
  // A height of zero keeps the last good one. With 600 stored, 600.8 is ignored and 602 is
  // written.
  if (h > 0 && std::abs(h - viewport_height.peek()) > kViewportNoise) viewport_height.set(h);
}

}  // namespace

ListState use_list_state(const MoveCallback* on_drag_finished, const SeekCallback* onseek) {
  const ListState& s = core::use_first([] { return ListState{}; });
  core::TaskScope& tasks = core::use_tasks();
  std::shared_ptr<core::PageHost> page = core::use_page();
  // Shared with the unmount hook, which removes what was installed.
  auto installed = core::use_first([&]() -> std::shared_ptr<const widgets::WindowEvents> {
    // Without a page nothing is installed, and the null result tells the unmount hook to skip the
    // removal.
    if (!page) return nullptr;
    std::string key = widgets::window_events_key();
    core::ScriptChannel channel = page->eval_channel(widgets::window_events_install_script(key));
    // The callbacks are held as pointers and dereferenced for each message, so a callback replaced
    // by a later render is the one called.
    widgets::WindowEventHandler handler = [s, on_drag_finished, onseek](const nlohmann::json& m) {
      handle_list_message(s, m, *on_drag_finished, *onseek);
    };
    auto task = tasks.spawn([channel, handler](std::stop_token stop) mutable {
      return widgets::receive_window_events(std::move(channel), std::move(handler), stop);
    });
    return std::make_shared<const widgets::WindowEvents>(
        widgets::WindowEvents{std::move(key), std::move(task), page});
  });
  core::use_unmount([s, events = installed] {
    // A drag or seek still running is dropped without a report.
    if (events) widgets::remove_window_events(*events);
    // The signals are retired only after the page events are removed, because the message handler
    // writes to them.
    s.context_menu_position.retire();
    s.dragging.retire();
    s.drag_from.retire();
    s.drag_to.retire();
    s.drag_just_ended.retire();
    s.drag_last_point.retire();
    s.retire_seek();
    s.window_start.retire();
    s.viewport_height.retire();
    s.row_height.retire();
    s.scroll_top.retire();
    s.scroll_element.retire();
  });
  return s;
}

void handle_list_message(const ListState& s, const nlohmann::json& m,
                         const MoveCallback& on_drag_finished, const SeekCallback& onseek) {
  if (!m.is_object()) return;
  auto type_it = m.find("type");
  if (type_it == m.end() || !type_it->is_string()) return;
  const auto& type = type_it->get_ref<const std::string&>();
  // The flags change before the report, so a callback that looks at the state finds the drag
  // already over. drag_just_ended stays set to swallow the click that may follow.
  if (type == "mouseup" && s.dragging.peek()) {
    s.dragging.set(false);
    s.drag_just_ended.set(true);
    on_drag_finished(s.drag_from.peek(), s.drag_to.peek());
  } else if (type == "mousemove" && s.drag_just_ended.peek() && !s.dragging.peek()) {
    // If the click came before the mouseup, no click is left to clear the flag. The next move
    // clears it instead, or the user's next real click would be lost.
    s.drag_just_ended.set(false);
  }
  if (const std::optional<SeekRelease> released = handle_seek_message(s, m)) {
    onseek(released->row, released->fraction);
  }
}

void row_clicked(const ListState& s, std::size_t index, const PageEvent& e,
                 const SelectCallback& on_select) {
  // Either flag marks this click as the end of a drag: dragging if the mouseup message is still on
  // its way, drag_just_ended if it has been handled.
  if (s.dragging.peek() || s.drag_just_ended.peek()) {
    if (s.drag_just_ended.peek()) s.drag_just_ended.set(false);
    return;
  }
  const auto* p = pointer_of(e);
  on_select(index, p && p->modifiers.shift);
}

void row_drag_started(const ListState& s, std::size_t index, const PageEvent& e) {
  const auto* p = pointer_of(e);
  s.dragging.set(true);
  s.drag_from.set(index);
  s.drag_to.set(index);
  // The press is the first reference point, so the pointer must travel from here before
  // row_entered accepts a target.
  s.drag_last_point.set(p ? MenuPoint{p->page_x, p->page_y} : MenuPoint{0, 0});
}

void row_entered(const ListState& s, std::size_t index, const PageEvent& e,
                 CueRowAnimationState state) {
  if (!s.dragging.peek()) {
    // Not shown until a drag starts, which sets it again: no render for a hover.
    write_if_changed(s.drag_to, index);
    return;
  }
  const auto* p = pointer_of(e);
  if (!p) return;
  const MenuPoint last = s.drag_last_point.peek();
  // Rows that shift under a resting pointer can fire enter events too, and this check stops them
  // from moving the target back and forth. A move of (2, 3) is about 3.6 px and is ignored; (3, 4)
  // is 5 px and counts. The stored point changes only on acceptance, so small moves add up.
  if (std::hypot(p->page_x - last.first, p->page_y - last.second) < kDragTargetDistance) return;
  s.drag_last_point.set(MenuPoint{p->page_x, p->page_y});
  std::size_t to = index;
  // A shifted row is drawn one slot away from its index, and the target is the slot under the
  // pointer. Dragging from 2 to 5 draws row 4 in slot 3, so entering it gives 3; the opposite drag
  // adds one instead.
  if (state == CueRowAnimationState::ShiftUp && index > 0) to = index - 1;
  if (state == CueRowAnimationState::ShiftDown) to = index + 1;
  write_if_changed(s.drag_to, to);
}

void row_seek_started(const ListState& s, std::size_t index, double left, double width,
                      double page_x) {
  seek_started(s, index, left, width, page_x);
}

void row_geometry(const ListState& s, std::size_t index, double left, double width, double height) {
  if (std::abs(height - s.row_height.peek()) > kRowHeightNoise) {
    // The height must be stored first, since update_window_start reads it for the pitch. At a
    // scroll offset of 2000 px, going from unmeasured to 50 px rows moves window_start from 50 to
    // 20.
    s.row_height.set(height);
    update_window_start(s, s.scroll_top.peek());
  }
  seek_geometry(s, index, left, width);
}

void update_window_start(const ListState& s, double scroll_top) {
  write_if_changed(s.window_start, window_start_for(scroll_top, row_pitch(s.row_height.peek())));
}

core::VNode list_container(const ListState& s, bool dragging, std::string_view id,
                           const DropCallback* on_drop) {
  const core::ElementRef& ref = core::use_first([] { return core::ElementRef(); });
  core::TaskScope& tasks = core::use_tasks();
  auto measure = [&tasks, ref, s] {
    // The task is given only the ref and the one signal it writes, not the whole state.
    tasks.spawn([ref, vh = s.viewport_height](std::stop_token stop) {
      return measure_list_viewport(ref, vh, stop);
    });
  };
  auto container = core::el("div");
  if (!id.empty()) container = std::move(container).attr("id", std::string(id));
  return std::move(container)
      .attr("class", std::string("content cue-list ") + (dragging ? "dragging" : ""))
      .ref(ref)
      .on(EventType::mounted,
          [s, ref, measure](const PageEvent&) {
            s.scroll_element.set(ref);
            measure();
          })
      .on(EventType::resize,
          [s, measure](const PageEvent&) {
            // Until the mount has stored an element there is nothing to measure.
            if (s.scroll_element.peek()) measure();
          })
      .on(EventType::scroll,
          [s](const PageEvent& e) {
            const auto* scroll = std::get_if<core::ScrollEvent>(&e.detail);
            if (!scroll) return;
            const double c = scroll->client_height;
            // The scroll event brings the container's height along, so a changed viewport is
            // picked up here without asking the page.
            if (c > 0 && std::abs(c - s.viewport_height.peek()) > kViewportNoise) {
              s.viewport_height.set(c);
            }
            // The offset is kept for row_geometry, which needs it when the row height changes
            // without a scroll.
            s.scroll_top.set(scroll->scroll_top);
            update_window_start(s, scroll->scroll_top);
          })
      .on(EventType::dragstart, [](const PageEvent&) {}, {.prevent_default = true})
      .on(EventType::dragover, [](const PageEvent&) {}, {.prevent_default = true})
      .on(EventType::dragleave, [](const PageEvent&) {})
      .on(EventType::drop,
          [on_drop](const PageEvent& e) {
            // A drop without drag details is still reported, with an empty list of paths.
            const auto* d = std::get_if<core::DragEvent>(&e.detail);
            (*on_drop)(d ? d->paths : std::vector<std::string>{});
          },
          {.prevent_default = true})
      .on(EventType::contextmenu,
          [s](const PageEvent& e) {
            if (const auto* p = pointer_of(e)) {
              s.context_menu_position.set(MenuPoint{p->client_x, p->client_y});
            }
          },
          {.prevent_default = true});
}

}  // namespace qv::ui::rows
