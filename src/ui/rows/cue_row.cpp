/*
 * Draws one list row, or the column header, from the list's inputs and the facts read from the
 * record. draw_row takes its hooks, derives the seek times, builds the row element with its class,
 * style and data attributes, attaches the gestures and then appends the cells from left to right.
 * A cell that the list type leaves out is appended as an empty node, so the cells after it keep
 * their positions between renders. Gestures change only the row's two menu positions and seek
 * target here; the rest goes out through the callbacks.
 */
#include "ui/rows/cue_row.h"

#include <algorithm>
#include <cmath>

#include "model/ui_values.h"
#include "ui/rows/error_icon.h"
#include "ui/rows/row_menu.h"
#include "ui/rows/seek_gesture.h"
#include "ui/widgets/button.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/number_text.h"

namespace qv::ui::rows {

using core::EventType;
using core::PageEvent;
using model::Duration;
namespace icons = widgets::icons;

// Each of the nine words adds its leading space even when empty, so a row that is only selected
// gives "cue-row horizontal", three spaces, "selected" and six more spaces. Class matching ignores
// the extra spaces.
std::string row_class(CueRowAnimationState drag, bool header, bool selected, bool multi_selected,
                      bool ghost, bool finished, bool playing, bool seeking, bool seek_ready) {
  std::string_view drag_class;
  switch (drag) {
    case CueRowAnimationState::None:
      break;
    case CueRowAnimationState::ShiftUp:
      drag_class = "shift-up";
      break;
    case CueRowAnimationState::ShiftDown:
      drag_class = "shift-down";
      break;
    case CueRowAnimationState::Dragging:
      drag_class = "dragging";
      break;
  }
  std::string out = "cue-row horizontal";
  for (std::string_view word : std::initializer_list<std::string_view>{
           drag_class, header ? "placeholder" : "", selected ? "selected" : "",
           multi_selected ? "multi-selected" : "", ghost ? "ghost" : "", finished ? "finished" : "",
           playing ? "playing" : "", seeking ? "seeking" : "", seek_ready ? "seek-ready" : ""}) {
    out += ' ';
    out += word;
  }
  return out;
}

// Seeking is tested before playing, so a playing row that is being seeked follows the pointer and
// not the page's fill loop. With an empty list style the seeking result starts with ";", an empty
// declaration that CSS skips.
std::string row_style(const std::string& list_style, bool seeking, double seek_fraction,
                      bool playing) {
  if (seeking) return list_style + "; --fill: " + widgets::shortest_text(seek_fraction);
  if (playing) return list_style;
  if (!list_style.empty()) return list_style + "; --fill: 0";
  return "--fill: 0";
}

namespace detail {

namespace {

// Each answer is false or a default value, so a track row falls back to the track's own length and
// is drawn as stopped.
class NoPlayback final : public model::RowPlayback {
 public:
  bool cue_is_playing(std::string_view) const override { return false; }
  Duration cue_get_length_playing(std::string_view) const override { return {}; }
  Duration cue_get_elapsed(std::string_view) const override { return {}; }
  Duration cue_get_remaining(std::string_view) const override { return {}; }
  model::AnimationTiming cue_get_animation_timing(std::string_view) const override { return {}; }
  bool track_is_playing(std::string_view) const override { return false; }
  bool track_is_finished(std::string_view) const override { return false; }
  Duration track_time_until_start(std::string_view) const override { return {}; }
  Duration track_elapsed(std::string_view) const override { return {}; }
  Duration track_remaining(std::string_view) const override { return {}; }
  model::AnimationTiming track_timing(std::string_view) const override { return {}; }
  bool project_tag_satisfies(std::string_view, bool) const override { return false; }
  bool track_marker_unresolved(std::string_view) const override { return false; }
};

// The handlers keep the callback's address, not a copy, so a press runs whatever callback is
// stored there at that moment, and the callback must outlive the button. A null pointer leaves
// that handler unset, as the drag handle does with its click.
core::VNode flat_button(std::string_view icon, const RowEventCallback* onclick,
                        const RowEventCallback* ondrag = nullptr) {
  widgets::DefaultButtonProps props;
  props.button_type = widgets::ButtonType::Flat;
  props.icon = icon;
  if (onclick) props.onclick = [onclick](const PageEvent& e) { (*onclick)(e); };
  if (ondrag) props.ondrag = [ondrag](const PageEvent& e) { (*ondrag)(e); };
  return widgets::default_button(std::move(props));
}

core::VNode label(std::string cls, std::string content) {
  return core::el("div").attr("class", std::move(cls)).child(core::text(std::move(content)));
}

}  // namespace

const model::RowPlayback& no_playback() {
  // Built on the first call and shared by all rows after that, which works because it holds no
  // state; the reference stays valid until the program exits.
  static const NoPlayback none;
  return none;
}

// The facts come by value because the icon, number, name, tooltips and length text are moved into
// the tree. Each of these is used up by its own cell, so a later cell must not read it again.
core::VNode draw_row(const RowInput& in, RowFacts f) {
  using core::use_signal;
  // These calls run for the header and for list types that draw no menu too, because hooks are
  // matched by call order; putting one inside a branch would shift the ones after it. The two
  // menus have separate positions, so a right-click places only one of them.
  auto copy_menu = use_signal<std::optional<MenuPoint>>(std::nullopt);
  auto group_menu = use_signal<std::optional<MenuPoint>>(std::nullopt);
  const SeekTarget target = use_seek_target();

  const bool header = !f.has_record;
  const bool main = in.list_type == CueListType::Main;
  const bool play_only = in.list_type == CueListType::PlayOnly;
  const bool settings = in.list_type == CueListType::Settings;
  // The fill, the marker and the shown times all use this clamped value, so they agree. If the
  // elapsed part of a 200 s length comes to 50 s, 150 s remain.
  const double seek_fraction = clamp_fraction(in.seek_fraction);
  const Duration seek_elapsed = duration_at(f.length, seek_fraction);
  const Duration seek_remaining = f.length - seek_elapsed;  // saturates at zero

  std::string id;
  // During a drag the ghost and the row it was made from can be in the page together, so the
  // prefix keeps their ids distinct.
  if (in.ghost) {
    id = "cue-row-ghost-" + f.id;
  } else {
    id = f.id;
  }
  // While seeking, the start and duration attributes are emptied, since the row then sets the fill
  // from the pointer; the "playing" class stays on.
  const bool animated = f.playing && !in.seeking;

  auto row =
      core::el("div")
          .attr("id", std::move(id))
          .attr("class", row_class(in.animation_state, header, in.selected, in.multi_selected,
                                   in.ghost, f.finished, f.playing || in.seeking, in.seeking,
                                   in.seek_enabled && in.cmd_held && !in.seeking))
          .style(row_style(*in.style, in.seeking, seek_fraction, f.playing))
          .attr("data-started-at", animated ? std::to_string(f.timing.start_ms) : std::string())
          .attr("data-duration", animated ? std::to_string(f.timing.length_ms) : std::string());
  // The page counts a playing main row's running times on from here, each
  // second in its fill pass, so the row is not rendered again for them.
  if (main) {
    row = std::move(row).attr("data-times-from", animated && f.timing.times_from_ms != 0
                                                     ? std::to_string(f.timing.times_from_ms)
                                                     : std::string());
  }

  // The header has no record and so no length to seek in, even when the list allows seeking.
  const bool seekable = in.seek_enabled && !header;
  // The handlers copy the callback pointers and the drag state out of `in`. They must not capture
  // `in` itself: render_cue_row passes a temporary that is gone before the first event arrives.
  row = std::move(row)
            .on(EventType::click, [cb = in.onclick](const PageEvent& e) { (*cb)(e); })
            .on(EventType::mouseenter, [cb = in.onenter, state = in.animation_state](
                                           const PageEvent& e) { (*cb)(e, state); })
            .on(EventType::contextmenu,
                [copy_menu](const PageEvent& e) {
                  // Only pointer events carry a position; other details leave the menu as it is.
                  // The handler is attached even with copy and paste off, so the browser's own
                  // menu stays closed there too.
                  if (const auto* p = std::get_if<core::PointerEvent>(&e.detail)) {
                    copy_menu.set(MenuPoint{p->client_x, p->client_y});
                  }
                },
                {.prevent_default = true, .stop_propagation = true});
  // Both callbacks take three doubles, but the last differs: a press passes the pointer's x, a
  // geometry report the row's height.
  row = with_seek_handlers(
      std::move(row), target,
      SeekTargetInput{
          .enabled = seekable,
          .cmd_held = in.cmd_held,
          // A row not laid out yet has no width to seek within.
          .press_needs_width = true,
          .onpress = [cb = in.onseekstart](double left, double width,
                                           double x) { (*cb)(left, width, x); },
          .ongeometry = [cb = in.onseekresize](double left, double width,
                                               double height) { (*cb)(left, width, height); },
      });

  // 0: the seek time bar.
  row.append(in.seek_enabled ? seek_time_bar(f.length, marker_fraction(target, in.seeking,
                                                                       seek_fraction, in.cmd_held))
                             : core::VNode());

  // 1: the "Copy"/"Paste" menu.
  if (in.copy_paste_enabled) {
    std::vector<RowMenuEntry> entries;
    entries.push_back({"Copy", [cb = in.oncopy](const PageEvent&) { (*cb)(); }});
    // The list binds this to the row's item index, whereas the "Paste" entry of the list's own
    // menu passes no index.
    entries.push_back({"Paste", [cb = in.onpaste](const PageEvent&) { (*cb)(); }});
    row.append(row_menu(RowMenuProps{copy_menu, std::move(entries)}));
  } else {
    row.append(core::VNode());
  }

  // 2: the record's icon.
  row.append(std::move(f.icon));

  // 3: play/stop.
  row.append(main || play_only ? flat_button(f.playing ? icons::STOP : icons::PLAY, in.onplay)
                               : core::VNode());

  // 4: the number.
  if (main || play_only) {
    auto number = core::el("div").attr("class", "label number");
    number.append(header ? core::text("#") : std::move(f.number));
    row.append(std::move(number));
  } else {
    row.append(core::VNode());
  }

  // 5: the group badge and its menu.
  if (main) {
    // The badge stays "none" for the header and for a group id that matches no entry in the list's
    // groups. A group with color 3 gives "group-badge group-color-3".
    std::string badge = "group-badge none";
    if (!header) {
      auto group = std::ranges::find(*in.groups, f.group_id, &GroupEntry::id);
      if (group != in.groups->end()) {
        badge = "group-badge group-color-" + std::to_string(group->color);
      }
    }
    auto badge_el = core::el("div")
                        .attr("class", badge + " " + (header ? "spacer" : ""))
                        .on(EventType::contextmenu,
                            [header, group_menu](const PageEvent& e) {
                              // The badge lies inside the row, so stopping propagation keeps the
                              // same right-click from also opening the row's "Copy"/"Paste" menu.
                              // The header's badge takes the click and opens nothing.
                              const auto* p = std::get_if<core::PointerEvent>(&e.detail);
                              if (!header && p) group_menu.set(MenuPoint{p->client_x, p->client_y});
                            },
                            {.prevent_default = true, .stop_propagation = true});
    if (!header) {
      std::vector<RowMenuEntry> entries;
      entries.push_back(
          {"None", [cb = in.on_set_group](const PageEvent&) { (*cb)(std::string()); }});
      // The id is copied into the handler because `g` refers to an entry of the list's groups,
      // which may have been replaced by the time the entry is chosen.
      for (const GroupEntry& g : *in.groups) {
        entries.push_back(
            {g.name, [cb = in.on_set_group, id = g.id](const PageEvent&) { (*cb)(id); }});
      }
      badge_el.append(row_menu(RowMenuProps{group_menu, std::move(entries)}));
    }
    row.append(std::move(badge_el));
  } else {
    row.append(core::VNode());
  }

  // 6: the name.
  row.append(core::el("div")
                 .attr("class",
                       std::string("label fill nowrap-elipsis ") + (settings ? "padding-left" : ""))
                 .child(core::text(header ? std::string("Name") : std::move(f.name))));

  // 7: what the list passes (the flash overlay).
  row.append(copy_content(in.children->node));

  // 8: the status icons.
  if (!f.icons.empty()) {
    auto icon_row = core::el("div").attr("class", "error-icons-row");
    for (StatusIcon& icon : f.icons) {
      icon_row.append(
          error_icon(ErrorIconProps{icon_url(icon.icon), icon.level, std::move(icon.tooltip)}));
    }
    row.append(core::el("div").attr("class", "error-icons").child(std::move(icon_row)));
  } else {
    row.append(core::VNode());
  }

  // 9: elapsed and remaining.
  if (main || play_only) {
    // Seeking comes before playing, so the times preview the pointer's position: 50 s into 200 s
    // shows "00:00:50" and "-00:02:30". A stopped row keeps both cells but leaves them blank.
    std::string elapsed, remaining;
    if (header) {
      elapsed = "Elapsed";
      remaining = "Remaining";
    } else if (in.seeking) {
      elapsed = model::format_duration(seek_elapsed);
      remaining = "-" + model::format_duration(seek_remaining);
    } else if (f.playing) {
      elapsed = model::format_duration(f.elapsed);
      remaining = "-" + model::format_duration(f.remaining);
    }
    row.append(label("label timestamp elapsed", std::move(elapsed)));
    row.append(label("label timestamp remaining", std::move(remaining)));
  } else {
    row.append(core::VNode());
    row.append(core::VNode());
  }

  // 10: the length.
  if (!settings) {
    // The length does not follow the seek pointer. A record without a length text still gets the
    // cell, empty, so the columns stay lined up.
    auto length = core::el("div").attr("class", "label timestamp length");
    if (header) {
      length.append(core::text("Length"));
    } else if (f.length_display) {
      length.append(core::text(std::move(*f.length_display)));
    }
    row.append(std::move(length));
  } else {
    row.append(core::VNode());
  }

  // 11-13: drag handle, edit, remove.
  row.append(!play_only ? flat_button(icons::DRAG, nullptr, in.ondrag) : core::VNode());
  // These last cells depend on the list type alone, so the header carries the same ones as the
  // rows below it.
  row.append(main ? flat_button(icons::EDIT, in.onedit) : core::VNode());
  row.append(!play_only ? flat_button(icons::DELETE, in.onremove) : core::VNode());
  return row;
}

}  // namespace detail

}  // namespace qv::ui::rows
