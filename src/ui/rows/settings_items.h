// Outputs, timecode sources and control devices as rows of the settings
// window's lists. They never play: no live times, no fill, no play state,
// and they ask the playback nothing. Only an output has a status icon, an
// error while its device is unavailable.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/control_device.h"
#include "model/output.h"
#include "model/timecode_source.h"
#include "ui/rows/row_item.h"

namespace qv::ui::rows {

// The operations the three share: name and id, nothing else.
template <class T>
struct SettingsRowItem {
  using Playback = model::RowPlayback;
  static const std::string& get_id(const T& r) { return r.id; }
  static bool is_playing(const T&, const Playback&) { return false; }
  static bool is_finished(const T&, const Playback&) { return false; }
  static model::AnimationTiming get_animation_timing(const T&, const Playback&) { return {}; }
  static model::Duration get_length(const T&, const Playback&) { return {}; }
  static std::vector<StatusIcon> get_error_icons(const T&, const Playback&) { return {}; }
  static std::string get_group_id(const T&) { return {}; }
  static core::VNode get_icon(const T&) { return core::VNode(); }
  static core::VNode get_number(const T&) { return core::VNode(); }
  static const std::string& get_name(const T& r) { return r.name; }
  static model::Duration get_elapsed(const T&, const Playback&) { return {}; }
  static model::Duration get_remaining(const T&, const Playback&) { return {}; }
  static std::optional<std::string> get_length_display(const T&, const Playback&) {
    return std::nullopt;
  }
};

template <>
struct RowItem<model::Output> : SettingsRowItem<model::Output> {
  // "Output device unavailable" while no stream is open for its device,
  // whether or not a backup output takes over.
  static std::vector<StatusIcon> get_error_icons(const model::Output& output,
                                                 const model::RowPlayback&);
};
template <>
struct RowItem<model::TimecodeSource> : SettingsRowItem<model::TimecodeSource> {};
template <>
struct RowItem<model::ControlDevice> : SettingsRowItem<model::ControlDevice> {};

static_assert(RowRecord<model::Output>);
static_assert(RowRecord<model::TimecodeSource>);
static_assert(RowRecord<model::ControlDevice>);

}  // namespace qv::ui::rows
