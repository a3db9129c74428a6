#include "ui/windows/waveform/waveform_gestures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include "model/track_timing.h"
#include "ui/widgets/duration_format.h"

namespace qv::ui::windows::waveform {
namespace {

constexpr std::array<std::pair<std::string_view, Grip>, 7> kGripNames{{
    {"trim-start", Grip::trim_start},
    {"trim-end", Grip::trim_end},
    {"fade-in", Grip::fade_in},
    {"fade-out", Grip::fade_out},
    {"point", Grip::point},
    {"segment", Grip::segment},
    {"marker", Grip::marker},
}};

double cw_of(const View& v) {
  return content_width(v.zoom, static_cast<double>(v.width));
}

model::Duration duration_of(double seconds) {
  return model::Duration::from_seconds_f64(std::max(seconds, 0.0)).value_or(model::Duration{});
}

// A stored gain as drawn: within [-30, 12], 0 when not finite.
float clamped_gain(float gain_db) {
  return std::clamp(std::isfinite(gain_db) ? gain_db : 0.0f, kGainMinDb, kGainMaxDb);
}

// A point's y after snapping, with its gain: 0 dB when within the snap
// distance of the middle, else a neighbour's own gain when within it of that
// neighbour (so the two are equal exactly), else the gain at y.
struct Snapped {
  float y;
  float gain;
};
Snapped snapped(const GainScale& scale, float y, const model::AutomationPoint* before,
                const model::AutomationPoint* after) {
  if (std::abs(y - scale.centre()) <= kSnapPx) return {scale.centre(), 0.0f};
  for (const auto* p : {before, after}) {
    if (!p) continue;
    const float py = scale.y_of(p->gain_db);
    if (std::abs(y - py) <= kSnapPx) return {py, clamped_gain(p->gain_db)};
  }
  return {y, scale.gain_at(y)};
}

void write_points(GestureTarget& target, std::vector<model::AutomationPoint> points) {
  target.edit([&points](model::AudioTrack& a) { a.envelope.points = points; });
  target.push_automation(model::VolumeAutomation{std::move(points)});
}

// The pointer's file time for a content x.
double time_at(const View& v, double px, double d) {
  return time_at_x(px, d, cw_of(v));
}

void point_step(GestureState& g, const View& v, GestureTarget& target, std::size_t i, double px,
                double d, double page_y) {
  const model::AudioTrack* audio = target.audio();
  if (!audio || i >= audio->envelope.points.size()) return;
  const GainScale scale{v.height};
  auto y0 =
      scale.clamp_y(static_cast<float>(scale.y_of(g.drag_start_db) + (page_y - g.drag_start_y)));
  if (!y0) return;
  auto points = audio->envelope.points;
  const auto [y, gain] = snapped(scale, *y0, i > 0 ? &points[i - 1] : nullptr,
                                 i + 1 < points.size() ? &points[i + 1] : nullptr);
  g.drag_label = DragLabel{px, y, gain_label(gain)};
  const model::AutomationPoint moved{static_cast<float>(time_at(v, px, d)), gain};
  points[i] = moved;
  std::ranges::stable_sort(points, {}, &model::AutomationPoint::position_s);
  const auto found = std::ranges::find(points, moved);
  const std::size_t now =
      found == points.end() ? i : static_cast<std::size_t>(found - points.begin());
  write_points(target, std::move(points));
  if (now != i) g.drag = DragHandle{DragKind::Point, now};
}

void segment_step(GestureState& g, const View& v, GestureTarget& target, double px, double page_y) {
  const model::AudioTrack* audio = target.audio();
  if (!audio) return;
  const GainScale scale{v.height};
  auto points = audio->envelope.points;
  float y_sum = 0, gain_sum = 0;
  int changed = 0;
  const std::array<std::pair<std::optional<std::size_t>, float>, 2> ends{
      {{g.seg_left, g.seg_left_db}, {g.seg_right, g.seg_right_db}}};
  for (const auto& [index, start_db] : ends) {
    if (!index || *index >= points.size()) continue;
    auto y = scale.clamp_y(static_cast<float>(scale.y_of(start_db) + (page_y - g.drag_start_y)));
    if (!y) return;
    const float gain = scale.gain_at(*y);
    points[*index].gain_db = gain;
    y_sum += *y;
    gain_sum += gain;
    ++changed;
  }
  if (changed == 0) return;
  const auto n = static_cast<float>(changed);
  g.drag_label = DragLabel{px, y_sum / n, gain_label(gain_sum / n)};
  write_points(target, std::move(points));
}

void time_drag_step(GestureState& g, const View& v, GestureTarget& target, double page_x,
                    double page_y) {
  const model::AudioTrack* audio = target.audio();
  if (!audio) return;
  const auto d = file_seconds(*audio);
  if (!d) return;
  const double cw = cw_of(v);
  const double px = pointer_x(page_x - v.left, v.scroll, cw);
  const double t = time_at(v, px, *d);
  const DragHandle drag = *g.drag;
  switch (drag.kind) {
    case DragKind::TrimStart:
      target.edit([&](model::AudioTrack& a) {
        a.start = px <= kSnapPx ? model::Duration{} : duration_of(t);
      });
      break;
    case DragKind::TrimEnd:
      target.edit([&](model::AudioTrack& a) {
        a.end = px >= cw - kSnapPx ? model::Duration{} : duration_of(t);
      });
      break;
    case DragKind::FadeIn: {
      const double s = audio->start.as_seconds_f64();
      target.edit([&](model::AudioTrack& a) {
        a.fadein = px <= cw * s / *d + kSnapPx ? model::Duration{} : duration_of(t - s);
      });
      break;
    }
    case DragKind::FadeOut: {
      const double e = audio->end.is_zero() ? *d : audio->end.as_seconds_f64();
      target.edit([&](model::AudioTrack& a) {
        a.fadeout = px >= cw * e / *d - kSnapPx ? model::Duration{} : duration_of(e - t);
      });
      break;
    }
    case DragKind::Point:
      point_step(g, v, target, drag.index, px, *d, page_y);
      break;
    case DragKind::Segment:
      segment_step(g, v, target, px, page_y);
      break;
    case DragKind::Marker:
      if (drag.index >= audio->markers.size()) return;
      target.edit([&](model::AudioTrack& a) { a.markers[drag.index].position = duration_of(t); });
      g.drag_label = DragLabel{px, 0.0f, widgets::format_duration(duration_of(t))};
      break;
    case DragKind::Scrollbar:
      break;
  }
}

void start_drag(GestureState& g, GestureTarget& target, const AreaPointer& p) {
  const model::AudioTrack* audio = target.audio();
  if (!audio || !file_seconds(*audio)) return;
  const auto& points = audio->envelope.points;
  const std::size_t index = p.index.value_or(SIZE_MAX);
  switch (p.grip) {
    case Grip::trim_start:
      g.drag = DragHandle{DragKind::TrimStart};
      break;
    case Grip::trim_end:
      g.drag = DragHandle{DragKind::TrimEnd};
      break;
    case Grip::fade_in:
      g.drag = DragHandle{DragKind::FadeIn};
      break;
    case Grip::fade_out:
      g.drag = DragHandle{DragKind::FadeOut};
      break;
    case Grip::point:
      if (!p.index) return;
      g.drag_start_y = p.page_y;
      g.drag_start_db = index < points.size() ? points[index].gain_db : 0.0f;
      g.drag = DragHandle{DragKind::Point, index};
      break;
    case Grip::segment: {
      // Segment i runs from point i - 1 to point i; the gains are those drawn.
      if (!p.index || points.empty() || index > points.size()) return;
      g.seg_left = index > 0 ? std::optional<std::size_t>(index - 1) : std::nullopt;
      g.seg_right = index < points.size() ? std::optional<std::size_t>(index) : std::nullopt;
      g.seg_left_db = g.seg_left ? clamped_gain(points[*g.seg_left].gain_db) : 0.0f;
      g.seg_right_db = g.seg_right ? clamped_gain(points[*g.seg_right].gain_db) : 0.0f;
      g.drag_start_y = p.page_y;
      g.drag = DragHandle{DragKind::Segment};
      break;
    }
    case Grip::marker:
      if (!p.index) return;
      g.drag = DragHandle{DragKind::Marker, index};
      break;
    case Grip::none:
      return;
  }
  target.blur();
}

void remove_point(GestureTarget& target, std::optional<std::size_t> index) {
  const model::AudioTrack* audio = target.audio();
  if (!audio || !index || *index >= audio->envelope.points.size()) return;
  auto points = audio->envelope.points;
  points.erase(points.begin() + static_cast<std::ptrdiff_t>(*index));
  write_points(target, std::move(points));
}

void seek_at(const View& v, GestureTarget& target, const AreaPointer& p) {
  const model::AudioTrack* audio = target.audio();
  if (!audio) return;
  const auto d = file_seconds(*audio);
  if (!d) return;
  const double t = time_at(v, pointer_x(p.x, v.scroll, cw_of(v)), *d);
  const double s = audio->start.as_seconds_f64();
  const double e = audio->end.is_zero() ? *d : audio->end.as_seconds_f64();
  if (e - s > 0.0 && s <= t && t <= e) target.seek((t - s) / (e - s));
}

void insert_at(const View& v, GestureTarget& target, const AreaPointer& p) {
  const model::AudioTrack* audio = target.audio();
  if (!audio) return;
  const auto d = file_seconds(*audio);
  if (!d) return;
  const GainScale scale{v.height};
  auto y0 = scale.clamp_y(static_cast<float>(p.y));
  if (!y0) return;
  const auto t = static_cast<float>(time_at(v, pointer_x(p.x, v.scroll, cw_of(v)), *d));
  auto points = audio->envelope.points;
  const auto next = std::ranges::find_if(points, [t](const auto& q) { return q.position_s > t; });
  const model::AutomationPoint* after = next == points.end() ? nullptr : &*next;
  const model::AutomationPoint* before = next == points.begin() ? nullptr : &*(next - 1);
  const float gain = snapped(scale, *y0, before, after).gain;
  const auto at = std::ranges::find_if(points, [t](const auto& q) { return q.position_s >= t; });
  points.insert(at, model::AutomationPoint{t, gain});
  write_points(target, std::move(points));
}

}  // namespace

Grip grip_named(std::string_view name) {
  for (const auto& [text, grip] : kGripNames) {
    if (text == name) return grip;
  }
  return Grip::none;
}

std::string_view grip_name(Grip grip) {
  for (const auto& [text, g] : kGripNames) {
    if (g == grip) return text;
  }
  return {};
}

MouseDownRoute route_mousedown(Grip grip, bool alt, bool shift, bool cmd_held) {
  using G = MouseDownRoute::AtGrip;
  using A = MouseDownRoute::AtArea;
  if (cmd_held) return {G::nothing, A::seek};
  const A area_insert = alt && !shift ? A::insert : A::nothing;
  switch (grip) {
    case Grip::trim_start:
    case Grip::trim_end:
    case Grip::fade_in:
    case Grip::fade_out:
      return {G::start_drag, area_insert};
    case Grip::point:
      return {alt && shift ? G::remove_point : G::start_drag, A::nothing};
    case Grip::segment:
      return alt ? MouseDownRoute{G::nothing, area_insert}
                 : MouseDownRoute{G::start_drag, A::nothing};
    case Grip::marker:
      return {G::start_drag, A::nothing};
    case Grip::none:
      return {G::nothing, area_insert};
  }
  return {};
}

std::optional<double> file_seconds(const model::AudioTrack& audio) {
  if (!audio.sourceinfo) return std::nullopt;
  const double d = model::frames_to_duration(audio.sourceinfo->frames, audio.sourceinfo->samplerate)
                       .as_seconds_f64();
  if (!(d > 0.0)) return std::nullopt;
  return d;
}

void area_mousedown(GestureState& g, const View& view, GestureTarget& target,
                    const AreaPointer& p) {
  const MouseDownRoute route = route_mousedown(p.grip, p.alt, p.shift, g.cmd_held);
  if (route.grip == MouseDownRoute::AtGrip::start_drag) start_drag(g, target, p);
  if (route.grip == MouseDownRoute::AtGrip::remove_point) remove_point(target, p.index);
  if (route.area == MouseDownRoute::AtArea::seek) seek_at(view, target, p);
  if (route.area == MouseDownRoute::AtArea::insert) insert_at(view, target, p);
}

void area_pointer_move(GestureState& g, const View& view, const GestureTarget& target,
                       const AreaPointer& p) {
  ModMode mode = ModMode::none;
  if (g.cmd_held) {
    mode = ModMode::seek;
  } else if (p.alt) {
    mode = p.shift ? ModMode::remove : ModMode::insert;
  }
  g.mod_mode = mode;
  const model::AudioTrack* audio = target.audio();
  const auto d = audio ? file_seconds(*audio) : std::nullopt;
  if (g.cmd_held && !g.drag && d) {
    const double x = pointer_x(p.x, view.scroll, cw_of(view));
    g.hover = Hover{static_cast<float>(x), target.readout(duration_of(time_at(view, x, *d)))};
  } else {
    g.hover.reset();
  }
}

void area_leave(GestureState& g) {
  g.hover.reset();
  g.mod_mode = ModMode::none;
}

std::pair<double, double> area_context_menu(GestureState& g, const View& view,
                                            const GestureTarget& target, const AreaPointer& p) {
  if (p.grip == Grip::marker && p.index) {
    g.menu_marker = p.index;
    return {p.client_x, p.client_y};
  }
  const model::AudioTrack* audio = target.audio();
  const auto d = audio ? file_seconds(*audio) : std::nullopt;
  g.menu_time = d ? duration_of(time_at(view, pointer_x(p.x, view.scroll, cw_of(view)), *d))
                  : model::Duration{};
  g.menu_marker.reset();
  return {p.client_x, p.client_y};
}

void area_wheel(const View& view, GestureTarget& target, double dx, double dy, WheelMode mode) {
  target.set_scroll(wheel_scroll(view.scroll, dx, dy, mode, cw_of(view), view.width));
}

void thumb_mousedown(GestureState& g, const View& view, double page_x) {
  g.sb_start_x = page_x;
  g.sb_start_scroll = view.scroll;
  g.drag = DragHandle{DragKind::Scrollbar};
}

void track_mousedown(const View& view, GestureTarget& target, double x) {
  if (auto s = track_press_scroll(x, cw_of(view), view.width)) target.set_scroll(*s);
}

void window_mousemove(GestureState& g, const View& view, GestureTarget& target, double page_x,
                      double page_y) {
  if (!g.drag || !std::isfinite(page_x)) return;
  if (!std::isfinite(page_y)) page_y = 0.0;
  if (g.drag->kind == DragKind::Scrollbar) {
    target.set_scroll(
        thumb_drag_scroll(g.sb_start_scroll, page_x - g.sb_start_x, cw_of(view), view.width));
    return;
  }
  time_drag_step(g, view, target, page_x, page_y);
}

void window_mouseup(GestureState& g) {
  g.drag.reset();
  g.drag_label.reset();
}

void window_keydown(GestureState& g, bool ctrl) {
  if (ctrl) g.cmd_held = true;
}

void window_keyup(GestureState& g, std::string_view code) {
  if (code == "MetaLeft" || code == "MetaRight" || code == "ControlLeft" ||
      code == "ControlRight") {
    g.cmd_held = false;
    g.hover.reset();
    g.mod_mode = ModMode::none;
  }
}

std::string menu_first_label(const GestureState& g, const model::AudioTrack* audio) {
  if (!g.menu_marker) return "Add marker";
  std::uint32_t id = 0;
  if (audio && *g.menu_marker < audio->markers.size()) id = audio->markers[*g.menu_marker].id;
  return "Remove marker m" + std::to_string(id);
}

void menu_add_or_remove_marker(GestureState& g, GestureTarget& target) {
  const model::AudioTrack* audio = target.audio();
  if (!audio) return;
  if (g.menu_marker) {
    const std::size_t i = *g.menu_marker;
    if (i >= audio->markers.size()) return;
    target.edit([i](model::AudioTrack& a) {
      a.markers.erase(a.markers.begin() + static_cast<std::ptrdiff_t>(i));
    });
    return;
  }
  const model::Marker marker{target.next_marker_id(), g.menu_time};
  target.edit([&marker](model::AudioTrack& a) { a.markers.push_back(marker); });
}

void menu_copy_automation(GestureTarget& target) {
  const model::AudioTrack* audio = target.audio();
  if (!audio) return;
  target.clipboard().copy_item(state::ClipboardItem{audio->envelope});
}

void menu_paste_automation(GestureTarget& target) {
  const model::AudioTrack* audio = target.audio();
  if (!audio) return;
  auto item = target.clipboard().paste_item();
  if (!item) return;
  auto* pasted = std::get_if<model::VolumeAutomation>(&*item);
  if (!pasted) return;
  auto points = std::move(pasted->points);
  if (audio->sourceinfo) {
    const double d =
        model::frames_to_duration(audio->sourceinfo->frames, audio->sourceinfo->samplerate)
            .as_seconds_f64();
    std::erase_if(points, [d](const model::AutomationPoint& p) {
      return !(static_cast<double>(p.position_s) <= d);
    });
  }
  write_points(target, std::move(points));
}

}  // namespace qv::ui::windows::waveform
