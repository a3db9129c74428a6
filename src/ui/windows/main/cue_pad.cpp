/*
 * Draws one cue as a pad: fill, seek marker, number, group badge, name and times. Each render
 * picks one of three states, with seeking ahead of playing and playing ahead of idle, and the fill
 * and the times must make the same choice or they would contradict each other. While playing, only
 * timing data is written out and the page animates from it. A plain click selects the cue and
 * starts it, whereas presses that belong to a seek go to the shared seek handlers and are kept out
 * of the click.
 */
#include "ui/windows/main/cue_pad.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "model/track_timing.h"
#include "model/ui_values.h"
#include "state/selection.h"
#include "ui/rows/cue_items.h"
#include "ui/rows/cue_row.h"
#include "ui/rows/seek_gesture.h"
#include "ui/widgets/number_text.h"

namespace qv::ui::windows {
namespace {

using core::el;
using core::EventType;
using core::PageEvent;
using core::VNode;
using model::Duration;

VNode label(std::string cls, std::string content) {
  return el("div").attr("class", std::move(cls)).child(core::text(std::move(content)));
}

// A cue may still carry the id of a group that is no longer in the project; it then looks the same
// as a cue without a group.
std::string badge_class(const std::vector<model::Group>& groups, const std::string& group_id) {
  if (group_id.empty()) return "group-badge none";
  auto group = std::ranges::find(groups, group_id, &model::Group::id);
  if (group == groups.end()) return "group-badge none";
  return "group-badge group-color-" + std::to_string(group->color);
}

VNode render(const CuePadProps& p) {
  // Both hooks come before the early return below, so each render makes the same hook calls, even
  // one whose index is past the end.
  std::shared_ptr<model::RowPlayback> playback = core::use_context<model::RowPlayback>();
  const rows::SeekTarget target = rows::use_seek_target();

  const auto& store = p.links->store;
  const model::Project& project = store->project.get();
  // The cue may have been removed since the pad was given its index; an empty node is drawn
  // instead of reading past the list.
  if (p.index >= project.cues.size()) return VNode();
  const model::Cue& cue = project.cues[p.index];
  // Without a playback context the pad falls back to a stand-by value, so the code below needs no
  // null checks.
  const model::RowPlayback& pb = playback ? *playback : rows::detail::no_playback();

  const bool playing = pb.cue_is_playing(cue.id);
  const Duration length = model::row_display_length(cue, pb);
  const double fraction = rows::clamp_fraction(p.seek_fraction);
  const Duration seek_position = rows::duration_at(length, fraction);
  const Duration seek_remaining = length - seek_position;  // saturates at zero

  // A pad being seeked is styled as playing too, and loses seek-ready once the seek has begun. An
  // idle, unfinished pad seeked with Ctrl held therefore gets the words playing and seeking only.
  auto pad = el("div").attr(
      "class", pad_class(playing || p.seeking, cue.finished, p.seeking, p.cmd_held && !p.seeking));
  if (p.seeking) {
    pad = std::move(pad).style("--fill: " + widgets::shortest_text(fraction));
  } else if (playing) {
    // The page's fill loop drives the fill.
    const model::AnimationTiming timing = pb.cue_get_animation_timing(cue.id);
    // The empty style leaves out --fill, which the two other branches set, so this render puts no
    // fixed value in the way of the page's loop.
    pad = std::move(pad)
              .style("")
              .attr("data-started-at", std::to_string(timing.start_ms))
              .attr("data-duration", std::to_string(timing.length_ms));
    // ... and moves the times on each second, as a main row's.
    if (timing.times_from_ms != 0) {
      // Zero stands for no such time, and the attribute is then left out altogether.
      pad = std::move(pad).attr("data-times-from", std::to_string(timing.times_from_ms));
    }
  } else {
    pad = std::move(pad).style("--fill: 0");
  }

  // With Ctrl held the press began a seek and the click is its end; so too
  // when Ctrl was let go before the mouse, which cancelled that seek.
  const bool cmd_held = p.cmd_held;
  pad = std::move(pad).on(
      EventType::click, [links = p.links, index = p.index, cmd_held,
                         seek_press = target.press_started_seek](const PageEvent&) {
        // The two tests cover different moments: cmd_held is the value from this render, while
        // seek_press is read through its pointer when the click arrives and so still tells of a
        // press whose Ctrl has since been released.
        if (cmd_held || *seek_press) return;
        state::select_cue(*links->store, static_cast<std::int64_t>(index), state::Scroll::no);
        start_pad_go(*links, index, 0.0);
      });
  // The callbacks below keep the addresses of members of the props, so the props must stay in
  // place for as long as these handlers can run.
  pad = rows::with_seek_handlers(
      std::move(pad), target,
      rows::SeekTargetInput{
          .enabled = true,
          .cmd_held = cmd_held,
          // A pad not measured yet still starts a seek, at fraction 0.
          .press_needs_width = false,
          .onpress = [cb = &p.onseekstart](double left, double width,
                                           double x) { (*cb)(left, width, x); },
          .ongeometry = [cb = &p.onseekresize](double left, double width,
                                               double) { (*cb)(left, width); },
      });

  pad.append(
      rows::seek_time_bar(length, rows::marker_fraction(target, p.seeking, fraction, cmd_held)));

  auto title = el("div").attr("class", "pad-title horizontal");
  title.append(
      el("div").attr("class", "label number").child(rows::RowItem<model::Cue>::get_number(cue)));
  title.append(el("div").attr("class", badge_class(project.groups, cue.group)));
  title.append(label("label fill pad-name", cue.name));
  pad.append(std::move(title));

  // An idle pad leaves the elapsed label empty and shows the whole length without a minus sign;
  // the sign marks time still to run.
  std::string elapsed, remaining;
  if (p.seeking) {
    elapsed = model::format_duration(seek_position);
    remaining = "-" + model::format_duration(seek_remaining);
  } else if (playing) {
    elapsed = model::format_duration(pb.cue_get_elapsed(cue.id));
    remaining = "-" + model::format_duration(pb.cue_get_remaining(cue.id));
  } else {
    remaining = model::format_duration(length);
  }
  auto times = el("div").attr("class", "pad-times horizontal");
  times.append(label("label timestamp elapsed", std::move(elapsed)));
  times.append(el("div").attr("class", "fill"));
  times.append(label("label timestamp remaining", std::move(remaining)));
  pad.append(std::move(times));
  return pad;
}

}  // namespace

const core::FunctionComponent<CuePadProps> cue_pad{"cue_pad", render};

// Each unset word still adds its space, which is harmless because a class attribute is split on
// runs of whitespace. Playing and seek-ready alone give "pad playing", three spaces, then
// "seek-ready".
std::string pad_class(bool playing, bool finished, bool seeking, bool seek_ready) {
  std::string out = "pad";
  for (std::string_view word : {playing ? "playing" : "", finished ? "finished" : "",
                                seeking ? "seeking" : "", seek_ready ? "seek-ready" : ""}) {
    out += ' ';
    out += word;
  }
  return out;
}

}  // namespace qv::ui::windows
