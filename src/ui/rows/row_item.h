// What a row list and its rows agree on: the kinds of list, the drag state
// of a row, status icons, what a record type supplies to be drawn as a row
// (RowItem), and the row's properties.
//
// Five record types appear as rows: cues (main window), tracks (cue editor),
// outputs, timecode sources and control devices (settings window). Each
// specialises RowItem (cue_items.h, settings_items.h):
//
//   template <> struct RowItem<model::Cue> {
//     static std::string_view get_id(const model::Cue& cue);
//     ...                                 // the 13 operations, in order
//   };
//
// Live answers come from the window's model::RowPlayback, provided as
// context at the window's root before any row renders. UI thread only.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/duration.h"
#include "model/row_playback.h"
#include "model/track_row.h"
#include "reactive/item_store.h"
#include "ui/core/component.h"
#include "ui/core/page_event.h"
#include "ui/core/vnode.h"

namespace qv::ui::rows {

// The kind of list a row belongs to; it decides which cells the row draws.
enum class CueListType : std::uint8_t { Main = 0, Tracks = 1, Settings = 2, PlayOnly = 3 };

// A row's part in a drag of the list (class words in cue_row.h).
enum class CueRowAnimationState : std::uint8_t {
  None = 0,
  ShiftUp = 1,
  ShiftDown = 2,
  Dragging = 3
};

using model::ErrorIconLevel;
using model::RowIcon;
using model::StatusIcon;

// The URL of a status icon's image.
std::string_view icon_url(RowIcon icon);

// The 13 operations a record type supplies, in the order the row uses them.
// Each is a static function; none fails, and a record with nothing for a
// cell answers the empty fragment, the empty text, zero or no text.
//   get_id(r) -> std::string            element id, key of playback questions
//   is_playing(r, pb) -> bool
//   is_finished(r, pb) -> bool
//   get_animation_timing(r, pb) -> model::AnimationTiming
//   get_length(r, pb) -> model::Duration  (seek times)
//   get_error_icons(r, pb) -> std::vector<StatusIcon>
//   get_group_id(r) -> std::string      empty: no group
//   get_icon(r) -> core::VNode
//   get_number(r) -> core::VNode
//   get_name(r) -> std::string
//   get_elapsed(r, pb) -> model::Duration
//   get_remaining(r, pb) -> model::Duration
//   get_length_display(r, pb) -> std::optional<std::string>
template <class T>
struct RowItem;

template <class T>
concept RowRecord = requires(const T& r, const model::RowPlayback& pb) {
  { RowItem<T>::get_id(r) } -> std::convertible_to<std::string>;
  { RowItem<T>::is_playing(r, pb) } -> std::same_as<bool>;
  { RowItem<T>::is_finished(r, pb) } -> std::same_as<bool>;
  { RowItem<T>::get_animation_timing(r, pb) } -> std::same_as<model::AnimationTiming>;
  { RowItem<T>::get_length(r, pb) } -> std::same_as<model::Duration>;
  { RowItem<T>::get_error_icons(r, pb) } -> std::same_as<std::vector<StatusIcon>>;
  { RowItem<T>::get_group_id(r) } -> std::convertible_to<std::string>;
  { RowItem<T>::get_icon(r) } -> std::same_as<core::VNode>;
  { RowItem<T>::get_number(r) } -> std::same_as<core::VNode>;
  { RowItem<T>::get_name(r) } -> std::convertible_to<std::string>;
  { RowItem<T>::get_elapsed(r, pb) } -> std::same_as<model::Duration>;
  { RowItem<T>::get_remaining(r, pb) } -> std::same_as<model::Duration>;
  { RowItem<T>::get_length_display(r, pb) } -> std::same_as<std::optional<std::string>>;
};

// One of the project's groups as the group menu and badge see it.
struct GroupEntry {
  std::string id;
  std::string name;
  std::uint8_t color = 0;  // 0 to 7
  bool operator==(const GroupEntry&) const = default;
};

// A fragment compared by what it draws (tags, keys, attributes, properties,
// texts and nested component properties; handlers left out), so a list that
// builds the same overlay again does not re-render the row. The row draws a
// copy of it on every render, so it holds elements, texts and fragments
// only; a component inside it is not drawn.
struct RowChildren {
  core::VNode node;
  bool operator==(const RowChildren& other) const;
};
bool same_content(const core::VNode& a, const core::VNode& b);
// A copy of elements, texts and fragments, with their handlers; a component
// gives the empty node.
core::VNode copy_content(const core::VNode& node);

// A point of the window in client pixels, where a row's menu opens.
using MenuPoint = std::pair<double, double>;

using RowEventCallback = core::Callback<void(const core::PageEvent&)>;
using RowEnterCallback = core::Callback<void(const core::PageEvent&, CueRowAnimationState)>;
// (left, width, page x) for a seek start; (left, width, height) for geometry.
using RowGeometryCallback = core::Callback<void(double, double, double)>;
using RowGroupCallback = core::Callback<void(const std::string& group_id)>;

// The row's properties, in declared order. `Store` is the record's store: a
// value with `const T* get() const` that subscribes the rendering row to its
// record, compared by identity. The header row has no item.
template <class T, class Store = reactive::ScopedItem<T>>
struct CueRowProps {
  CueListType list_type = CueListType::Main;
  std::optional<Store> item;
  bool selected = false;
  bool multi_selected = false;
  bool ghost = false;  // the floating copy of a dragged row
  std::string style;   // the list's inline style; empty for ordinary rows
  std::size_t index = 0;
  CueRowAnimationState animation_state = CueRowAnimationState::None;
  RowEventCallback onclick;
  RowEventCallback onremove;
  RowEventCallback onedit;
  RowEventCallback onplay;
  RowEventCallback ondrag;   // the mouse button went down on the drag handle
  RowEnterCallback onenter;  // with the row's own drag state
  bool seek_enabled = false;
  bool cmd_held = false;  // the primary modifier (Ctrl on Linux)
  bool seeking = false;
  double seek_fraction = 0.0;
  RowGeometryCallback onseekstart;   // (left, width, page x)
  RowGeometryCallback onseekresize;  // (left, width, height), on mount and resize
  core::Callback<void()> oncopy;
  core::Callback<void()> onpaste;
  bool copy_paste_enabled = false;
  std::vector<GroupEntry> groups;
  RowGroupCallback on_set_group;  // empty: "None"
  RowChildren children;

  bool operator==(const CueRowProps&) const = default;
};

}  // namespace qv::ui::rows
