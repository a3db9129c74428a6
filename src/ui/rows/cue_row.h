// One row of a row list: a cue, a track, an output, a timecode source or a
// control device, or, without an item, the list's column header.
//
//   core::Scope window;
//   window.provide<model::RowPlayback>(std::make_shared<state::GlobalRowPlayback>(store));
//   ... in the list's render:
//   cue_row<model::Cue>(CueRowProps<model::Cue>{
//       .list_type = CueListType::Main, .item = items.at(i), .index = i,
//       .onclick = [&](const core::PageEvent& e) { ... }, ...})
//
// The row shows state and reports gestures; it changes nothing itself.
// Cells by list type: Main has play/stop, number, group badge and menu,
// name, status icons, elapsed, remaining, length, drag handle, edit and
// remove; Tracks has name, icons, length, drag and remove; Settings has the
// padded name, icons, drag and remove; PlayOnly has play/stop, number, name,
// icons, elapsed, remaining and length.
//
// Progress: a playing row carries "data-started-at" and "data-duration" (ms)
// and leaves "--fill" to the page's fill loop; a stopped row forces
// "--fill: 0"; a row being Cmd-seeked writes the seek fraction itself. A
// playing Main row also carries "data-times-from" (its timing's
// times_from_ms, empty otherwise): it shows the elapsed and remaining times
// it had when it last rendered, and the page moves them on each second.
//
// Seeking: with the list's seeking enabled and the primary modifier held
// (Ctrl on Linux), moving over the row shows a time bar at the pointer and
// a press reports the row's left edge, width and the pointer to the list.
// A row of zero width stays inert. The row reports its geometry on mount
// and on every resize.
//
// UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/row_playback.h"
#include "ui/core/component.h"
#include "ui/rows/row_item.h"
#include "ui/rows/seek_gesture.h"

namespace qv::ui::rows {

namespace detail {

// What the row shows of its record; all empty for the header row.
struct RowFacts {
  bool has_record = false;
  std::string id;
  bool playing = false;
  bool finished = false;
  model::AnimationTiming timing;
  model::Duration length;
  std::vector<StatusIcon> icons;
  std::string group_id;
  core::VNode icon;
  core::VNode number;
  std::string name;
  model::Duration elapsed;
  model::Duration remaining;
  std::optional<std::string> length_display;
};

template <class T>
RowFacts facts_of(const T& record, const model::RowPlayback& pb) {
  using Item = RowItem<T>;
  RowFacts f;
  f.has_record = true;
  f.id = Item::get_id(record);
  f.playing = Item::is_playing(record, pb);
  f.finished = Item::is_finished(record, pb);
  f.timing = Item::get_animation_timing(record, pb);
  f.length = Item::get_length(record, pb);
  f.icons = Item::get_error_icons(record, pb);
  f.group_id = Item::get_group_id(record);
  f.icon = Item::get_icon(record);
  f.number = Item::get_number(record);
  f.name = Item::get_name(record);
  f.elapsed = Item::get_elapsed(record, pb);
  f.remaining = Item::get_remaining(record, pb);
  f.length_display = Item::get_length_display(record, pb);
  return f;
}

// The row's properties but the item. The pointers reach the properties'
// place, which holds the newest callbacks for the row's whole life.
struct RowInput {
  CueListType list_type;
  bool selected;
  bool multi_selected;
  bool ghost;
  const std::string* style;
  CueRowAnimationState animation_state;
  const RowEventCallback* onclick;
  const RowEventCallback* onremove;
  const RowEventCallback* onedit;
  const RowEventCallback* onplay;
  const RowEventCallback* ondrag;
  const RowEnterCallback* onenter;
  bool seek_enabled;
  bool cmd_held;
  bool seeking;
  double seek_fraction;
  const RowGeometryCallback* onseekstart;
  const RowGeometryCallback* onseekresize;
  const core::Callback<void()>* oncopy;
  const core::Callback<void()>* onpaste;
  bool copy_paste_enabled;
  const std::vector<GroupEntry>* groups;
  const RowGroupCallback* on_set_group;
  const RowChildren* children;
};

template <class P>
RowInput input_of(const P& p) {
  return RowInput{p.list_type,     p.selected,      p.multi_selected,
                  p.ghost,         &p.style,        p.animation_state,
                  &p.onclick,      &p.onremove,     &p.onedit,
                  &p.onplay,       &p.ondrag,       &p.onenter,
                  p.seek_enabled,  p.cmd_held,      p.seeking,
                  p.seek_fraction, &p.onseekstart,  &p.onseekresize,
                  &p.oncopy,       &p.onpaste,      p.copy_paste_enabled,
                  &p.groups,       &p.on_set_group, &p.children};
}

// Answers for a window that provided no playback: nothing plays.
const model::RowPlayback& no_playback();

// Hooks first (always in this order), then the markup.
core::VNode draw_row(const RowInput& in, RowFacts facts);

}  // namespace detail

// "cue-row horizontal" and nine class words, each empty when it does not
// apply: drag state, "placeholder", "selected", "multi-selected", "ghost",
// "finished", "playing" (also while seeking), "seeking", "seek-ready".
std::string row_class(CueRowAnimationState drag, bool header, bool selected, bool multi_selected,
                      bool ghost, bool finished, bool playing, bool seeking, bool seek_ready);
// The inline style: the list's own style, then "--fill" as the row owns it.
std::string row_style(const std::string& list_style, bool seeking, double seek_fraction,
                      bool playing);

template <class T, class Store>
core::VNode render_cue_row(const CueRowProps<T, Store>& p) {
  std::shared_ptr<model::RowPlayback> playback = core::use_context<model::RowPlayback>();
  detail::RowFacts facts;
  const T* record = p.item ? p.item->get() : nullptr;
  if (record) facts = detail::facts_of(*record, playback ? *playback : detail::no_playback());
  return detail::draw_row(detail::input_of(p), std::move(facts));
}

template <RowRecord T, class Store = reactive::ScopedItem<T>>
inline const core::FunctionComponent<CueRowProps<T, Store>> cue_row{"cue_row",
                                                                    render_cue_row<T, Store>};

}  // namespace qv::ui::rows
