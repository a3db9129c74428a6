// The row list: cues in the main window, a cue's tracks in the cue editor,
// outputs, timecode sources and control devices in the settings window.
// Thousands of records keep only a few dozen rows in the page.
//
//   auto cues = std::make_shared<ItemsStore<model::Cue>>(
//       [store]() -> const std::vector<model::Cue>& { return store->project.get().cues; });
//   cue_list<model::Cue>(CueListProps<model::Cue>{
//       .list_type = CueListType::Main, .items = cues, .selected_index = &store->selected_cue,
//       .on_select = [](std::size_t i, bool shift) { ... },
//       .on_remove = ..., .on_drag_finished = ..., ...})
//
// It draws, in order: the header row (column titles; none for Settings),
// then the scroll container "content cue-list" (id "cue-list-scroll" for
// Main and PlayOnly) holding the ghost row of a drag ("--end-index: {k};"),
// the "Paste" menu when copy and paste are on, a spacer standing for the
// rows above the drawn window ("--rows: {n};"), the drawn rows keyed by item
// index, each followed by a separator but the last and carrying the flash
// overlay "cue-row-overlay-{i}", and a spacer for the rows below.
//
// Every index it reports is the record's position in `items`, never on the
// screen. A non-empty group filter shows only the records whose group id has
// exactly its bytes. The list changes no record: moves, seeks, drops, copy,
// paste and group choices go to the owner's callbacks (list_gestures.h).
// While a drag runs no row looks selected.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reactive/signal.h"
#include "ui/core/component.h"
#include "ui/rows/cue_row.h"
#include "ui/rows/items_store.h"
#include "ui/rows/list_gestures.h"
#include "ui/rows/list_window.h"
#include "ui/rows/row_item.h"
#include "ui/rows/row_menu.h"

namespace qv::ui::rows {

// The list's properties, in declared order. Items and the selection are
// compared by identity, the rest by value (callbacks always equal).
template <class T>
struct CueListProps {
  CueListType list_type = CueListType::Main;
  std::shared_ptr<const ItemsStore<T>> items;
  const reactive::Signal<std::size_t>* selected_index = nullptr;
  std::vector<std::size_t> multi_selected;
  SelectCallback on_select;
  IndexCallback on_remove;
  IndexCallback on_play;
  DropCallback on_drop;
  IndexCallback on_edit;
  MoveCallback on_drag_finished;
  bool seek_enabled = false;
  SeekCallback onseek;
  bool copy_paste_enabled = false;
  IndexCallback oncopy;
  PasteCallback onpaste;
  std::vector<GroupEntry> groups;
  std::string group_filter;
  SetGroupCallback on_set_group;

  bool operator==(const CueListProps&) const = default;
};

// The scroll container's id for a list type: "cue-list-scroll" for Main and
// PlayOnly, none for the others.
std::string_view list_scroll_id(CueListType type);
// The flash overlay of the row of item `index`.
core::VNode row_overlay(std::size_t index);

template <RowRecord T>
core::VNode render_cue_list(const CueListProps<T>& p) {
  using Row = CueRowProps<T, ItemRef<T>>;
  const ListState s = use_list_state(&p.on_drag_finished, &p.onseek);

  static const std::vector<T> kNone;
  const std::vector<T>& items = p.items ? p.items->get() : kNone;
  const bool dragging = s.dragging.get();
  const std::size_t drag_from = s.drag_from.get();
  const std::size_t drag_to = s.drag_to.get();
  const bool cmd_held = s.cmd_held.get();
  const std::optional<std::size_t> seek_row = s.seek_row.get();
  const double seek_fraction = s.seek_fraction.get();
  const std::size_t selected = p.selected_index ? p.selected_index->get() : items.size();

  std::vector<bool> shown(items.size(), true);
  std::vector<std::size_t> visible;
  visible.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    shown[i] = passes_group_filter(RowItem<T>::get_group_id(items[i]), p.group_filter);
    if (shown[i]) visible.push_back(i);
  }
  const std::size_t n = visible.size();
  const double pitch = row_pitch(s.row_height.get());
  const RowWindow window = rendered_window(n, s.window_start.get(), s.viewport_height.get(), pitch);

  std::vector<core::VNode> parts;
  if (p.list_type != CueListType::Settings) {
    Row header;
    header.list_type = p.list_type;
    parts.push_back(core::el("div")
                        .attr("class", "cue-list-header")
                        .child(cue_row<T, ItemRef<T>>(std::move(header))));
  }

  auto container = list_container(s, dragging, list_scroll_id(p.list_type), &p.on_drop);
  if (drag_from < items.size()) {
    Row ghost;
    ghost.list_type = p.list_type;
    ghost.item = p.items->at(drag_from);
    ghost.ghost = true;
    ghost.style = "--end-index: " + std::to_string(ghost_slot(shown, drag_from, drag_to)) + ";";
    ghost.groups = p.groups;
    container.append(cue_row<T, ItemRef<T>>(std::move(ghost)).key("ghost"));
  }
  if (p.copy_paste_enabled) {
    std::vector<RowMenuEntry> entries;
    entries.push_back({"Paste", [&p](const core::PageEvent&) { p.onpaste(std::nullopt); }});
    container.append(
        row_menu(RowMenuProps{s.context_menu_position, std::move(entries)}).key("menu"));
  }
  container.append(core::el("div")
                       .key("top")
                       .attr("class", "cue-list-spacer")
                       .style(spacer_style(window.start)));
  for (std::size_t pos = window.start; pos < window.end; ++pos) {
    const std::size_t i = visible[pos];
    Row row;
    row.list_type = p.list_type;
    row.item = p.items->at(i);
    row.selected = !dragging && selected == i;
    row.multi_selected =
        !dragging && std::ranges::find(p.multi_selected, i) != p.multi_selected.end();
    row.index = i;
    row.animation_state = drag_state(dragging, drag_from, drag_to, i);
    row.onclick = [&p, s, i](const core::PageEvent& e) { row_clicked(s, i, e, p.on_select); };
    row.onremove = [&p, i](const core::PageEvent&) { p.on_remove(i); };
    row.onedit = [&p, i](const core::PageEvent&) { p.on_edit(i); };
    row.onplay = [&p, i](const core::PageEvent&) { p.on_play(i); };
    row.ondrag = [s, i](const core::PageEvent& e) { row_drag_started(s, i, e); };
    row.onenter = [s, i](const core::PageEvent& e, CueRowAnimationState state) {
      row_entered(s, i, e, state);
    };
    row.seek_enabled = p.seek_enabled;
    row.cmd_held = cmd_held;
    row.seeking = seek_row == i;
    row.seek_fraction = seek_row == i ? seek_fraction : 0.0;
    row.onseekstart = [s, i](double left, double width, double x) {
      row_seek_started(s, i, left, width, x);
    };
    row.onseekresize = [s, i](double left, double width, double height) {
      row_geometry(s, i, left, width, height);
    };
    row.oncopy = [&p, i] { p.oncopy(i); };
    row.onpaste = [&p, i] { p.onpaste(i); };
    row.copy_paste_enabled = p.copy_paste_enabled;
    row.groups = p.groups;
    row.on_set_group = [&p, i](const std::string& group) { p.on_set_group(i, group); };
    row.children = RowChildren{row_overlay(i)};

    std::vector<core::VNode> pair;
    pair.push_back(cue_row<T, ItemRef<T>>(std::move(row)));
    if (pos + 1 < n) pair.push_back(core::el("div").attr("class", "cue-row-separator"));
    container.append(core::fragment(std::move(pair)).key(std::to_string(i)));
  }
  container.append(core::el("div")
                       .key("bottom")
                       .attr("class", "cue-list-spacer bottom")
                       .style(spacer_style(n - window.end)));

  parts.push_back(core::el("div")
                      .attr("class", "content-no-scroll cue-list-container")
                      .child(std::move(container)));
  return core::fragment(std::move(parts));
}

template <RowRecord T>
inline const core::FunctionComponent<CueListProps<T>> cue_list{"cue_list", render_cue_list<T>};

}  // namespace qv::ui::rows
