/*
 * Draws the waveform of one audio track as an SVG in a scrollable strip and turns pointer, wheel
 * and key input into edits of that track. Events from the drawing area, the scrollbar and the
 * window go to the gesture functions, which work on a GestureState held in a signal and reach the
 * store through StoreTarget. Rendering reads the project, size, zoom, scroll and gesture state and
 * lays one layer over the next, from the peaks up to the readouts. A zoom change moves the scroll
 * as well. Unmounting detaches StoreTarget first, so that late events find nothing to change.
 */
#include "ui/windows/waveform/waveform_editor.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/row_playback.h"
#include "model/track_timing.h"
#include "state/cue_editor_ops.h"
#include "ui/widgets/context_menu.h"
#include "ui/widgets/window_events.h"
#include "ui/windows/waveform/waveform_gestures.h"

namespace qv::ui::windows::waveform {
namespace {

using core::el;
using core::EventType;
using core::PageEvent;
using core::svg_el;
using core::text;
using core::VNode;
namespace wf = qv::ui::windows::waveform;

// Takes the focus from whichever element of the page holds it; StoreTarget::blur() runs it.
constexpr std::string_view kBlurScript =
    "if (document.activeElement) document.activeElement.blur();";

// The drawing area's measured size and place.
struct AreaSize {
  // Zero until the measurement at mount or a resize event arrives. A height of zero keeps the trim
  // and automation layers from being drawn.
  std::uint32_t width = 0;
  float height = 0;
  // The left edge in page coordinates, the same ones in which window messages give pageX.
  double left = 0;
  bool operator==(const AreaSize&) const = default;
};

// Coordinates are narrowed to float before formatting, so the text carries float precision only.
std::string num(double v) {
  return wf::f32_text(static_cast<float>(v));
}
std::string whole(double v) {
  // Cuts toward zero and turns NaN and infinity into 0, because converting those to an integer is
  // undefined: 250.7 gives "250".
  return std::to_string(static_cast<std::int64_t>(std::isfinite(v) ? std::trunc(v) : 0.0));
}

// The gestures' view of the store: the track found by its ids on every call.
class StoreTarget final : public wf::GestureTarget {
 public:
  // The store is kept by a shared pointer of its own, so clipboard() and readout() reach it
  // without props_. The page is held weakly, so this target does not keep it alive.
  StoreTarget(const WaveformEditorProps* props, std::weak_ptr<core::PageHost> page,
              std::shared_ptr<model::RowPlayback> live)
      : props_(props), store_(props->store), page_(std::move(page)), live_(std::move(live)) {}

  // Page messages can still arrive while the editor unmounts; from then on
  // the properties are gone and every gesture does nothing.
  void detach() { props_ = nullptr; }
  bool attached() const { return props_ != nullptr; }
  wf::View view(const AreaSize& size) const {
    wf::View v;
    if (!props_) return v;
    // A caller that passes no zoom or scroll signal gets a fixed zoom of 1 at position 0.
    v.zoom = props_->zoom ? props_->zoom->peek() : 1.0;
    v.scroll = props_->scroll ? props_->scroll->peek() : 0.0;
    v.width = size.width;
    v.height = size.height;
    v.left = size.left;
    return v;
  }

  // Looked up anew on each call, so the pointer should not be kept across a store write.
  const model::Cue* cue() const {
    return props_ ? state::peek_cue_by_id(*props_->store, props_->cue_id) : nullptr;
  }
  // Null when detached, when the cue or the track is gone, or when the track is not audio. Callers
  // have to check it on each use, as readout() does.
  const model::AudioTrack* audio() const override {
    const model::Cue* c = cue();
    if (!c) return nullptr;
    auto it = std::ranges::find(c->tracks, props_->track_id, &model::Track::id);
    return it == c->tracks.end() ? nullptr : it->audio();
  }
  void edit(const std::function<void(model::AudioTrack&)>& change) override {
    if (!props_) return;
    // The audio check is made again inside the write, so a track of another kind is left
    // untouched.
    state::set_track_field(*props_->store, props_->cue_id, props_->track_id,
                           [&change](model::Track& t) {
                             if (auto* a = t.audio()) change(*a);
                           });
  }
  void push_automation(const model::VolumeAutomation& automation) override {
    // Goes to the control and leaves the store alone; saving the points is up to edit().
    if (props_ && props_->control)
      props_->control->set_track_automation(props_->track_id, automation);
  }
  std::uint32_t next_marker_id() const override {
    const model::Cue* c = cue();
    // Without a cue the numbering starts at 1.
    return c ? model::next_marker_id(*c) : 1;
  }
  void seek(double fraction) override {
    if (props_) props_->onseek(fraction);
  }
  void set_scroll(double scroll) override {
    // Writes the signal only on a real change, so asking for the scroll that is already set has no
    // effect.
    if (props_ && props_->scroll && props_->scroll->peek() != scroll) props_->scroll->set(scroll);
  }
  // Only called while an audio track is found, so while attached.
  state::ClipboardStore& clipboard() override { return store_->clipboard_store; }
  void blur() override {
    // The weak pointer is locked for the length of the call; once the page is gone, this does
    // nothing.
    if (auto page = page_.lock()) page->eval(std::string(kBlurScript));
  }
  std::vector<std::string> readout(model::Duration t) const override {
    const model::Cue* c = cue();
    const model::AudioTrack* a = audio();
    if (!c || !a) return {};
    std::optional<model::Duration> start;
    // Without a playback context start stays empty, and readout_lines is told of no track start.
    if (live_) start = model::track_start(*c, props_->track_id, *live_);
    const auto& project = store_->project.peek();
    wf::ReadoutTimecode tc;
    // run and trigger tell whether a source is set at all. The rates cannot tell that, because
    // source_fps also answers for an id that no source has.
    tc.run = !c->tcrunsource.empty();
    tc.run_fps = state::source_fps(project, c->tcrunsource);
    tc.run_start = c->tcrunstart;
    tc.trigger = !c->tctriggersource.empty();
    tc.trigger_fps = state::source_fps(project, c->tctriggersource);
    tc.trigger_time = c->tctriggertime;
    return wf::readout_lines(t, a->start, start, tc);
  }

 private:
  const WaveformEditorProps* props_;
  std::shared_ptr<state::GlobalStore> store_;
  std::weak_ptr<core::PageHost> page_;
  std::shared_ptr<model::RowPlayback> live_;
};

// Runs one gesture on a copy of the state and writes it back only when it
// changed, so a mere pointer move re-renders nothing.
template <class F>
void step(const core::OwnedSignal<wf::GestureState>& g, F&& f) {
  // The gesture works on a copy, so anything that peeks at the signal while it runs still sees the
  // state from before.
  wf::GestureState next = g.peek();
  std::forward<F>(f)(next);
  if (!(next == g.peek())) g.set(std::move(next));
}

wf::AreaPointer area_pointer(const core::PointerEvent& p) {
  wf::AreaPointer a;
  a.x = p.local_x;
  a.y = p.local_y;
  a.page_y = p.page_y;
  a.client_x = p.client_x;
  a.client_y = p.client_y;
  a.alt = p.modifiers.alt;
  a.shift = p.modifiers.shift;
  // Grip and index correspond to the data-grip and data-index attributes written by the drawing
  // helpers, so the names used there must be ones that grip_named knows. Without an index, a.index
  // keeps its default.
  a.grip = wf::grip_named(p.grip);
  if (p.grip_index) a.index = static_cast<std::size_t>(*p.grip_index);
  return a;
}

// Two lines on the same x: 3 px in the trim colour below and 1 px in the marker colour on top,
// which leaves an edge of 1 px on either side.
VNode guide(float x, float top, float bottom) {
  auto line = [&](std::string_view stroke, std::string_view width) {
    return svg_el("line")
        .attr("x1", num(x))
        .attr("y1", num(top))
        .attr("x2", num(x))
        .attr("y2", num(bottom))
        .attr("stroke", std::string(stroke))
        .attr("stroke-width", std::string(width));
  };
  std::vector<VNode> both;
  both.push_back(line("var(--waveform-trim)", "3"));
  both.push_back(line("var(--waveform-marker)", "1"));
  return core::fragment(std::move(both));
}

// Only the circle goes through handle_centre. Guides and shades are drawn at the plain x, so they
// mark the actual position even where the circle is moved.
VNode handle(std::string_view grip, float x, float y, float cw) {
  return svg_el("circle")
      .key(std::string(grip))
      .attr("cx", num(wf::handle_centre(x, cw)))
      .attr("cy", num(y))
      .attr("r", "5")
      .attr("fill", "var(--waveform-marker)")
      .attr("stroke", "var(--waveform-trim)")
      .attr("stroke-width", "2")
      .attr("style", "cursor: ew-resize;")
      .attr("data-grip", std::string(grip));
}

// Positions are content pixels. A shade or guide is drawn only where more than half a pixel lies
// between its two edges, which avoids slivers from rounding when nothing is trimmed or faded.
VNode overlay(const wf::TrimGeometry& t, float cw, float h) {
  auto group = svg_el("g").key("overlay");
  const std::string fill = "var(--waveform-trim)";
  if (t.sx > 0.5f) {
    group.append(svg_el("rect")
                     .key("trim-start-shade")
                     .attr("x", "0")
                     .attr("y", "0")
                     .attr("width", num(t.sx))
                     .attr("height", num(h))
                     .attr("fill", fill));
  }
  if (t.ex < cw - 0.5f) {
    group.append(svg_el("rect")
                     .key("trim-end-shade")
                     .attr("x", num(t.ex))
                     .attr("y", "0")
                     .attr("width", num(cw - t.ex))
                     .attr("height", num(h))
                     .attr("fill", fill));
  }
  auto points = [](std::initializer_list<std::pair<float, float>> ps) {
    std::string out;
    for (const auto& [x, y] : ps) {
      if (!out.empty()) out += ' ';
      out += num(x) + "," + num(y);
    }
    return out;
  };
  // The triangle has its right angle at the top left and covers what lies above the rising fade:
  // with edges at 10 and 60 and a height of 100, its corners are (10,0), (60,0) and (10,100).
  if (t.fix > t.sx + 0.5f) {
    group.append(svg_el("polygon")
                     .key("fade-in-shade")
                     .attr("points", points({{t.sx, 0}, {t.fix, 0}, {t.sx, h}}))
                     .attr("fill", fill));
  }
  // The mirror image, with the right angle at the top right, shades what lies above the falling
  // fade.
  if (t.fox < t.ex - 0.5f) {
    group.append(svg_el("polygon")
                     .key("fade-out-shade")
                     .attr("points", points({{t.fox, 0}, {t.ex, 0}, {t.ex, h}}))
                     .attr("fill", fill));
  }
  // Trim guides stop 13 px above the bottom and fade guides begin 13 px below the top, which keeps
  // them clear of their handles: a circle centred at 5 with radius 5 and a stroke of 2 reaches
  // down to 11.
  if (t.sx > 0.5f) group.append(guide(t.sx, 0, h - 13).key("trim-start-guide"));
  if (t.ex < cw - 0.5f) group.append(guide(t.ex, 0, h - 13).key("trim-end-guide"));
  if (t.fix > t.sx + 0.5f) group.append(guide(t.fix, 13, h).key("fade-in-guide"));
  if (t.fox < t.ex - 0.5f) group.append(guide(t.fox, 13, h).key("fade-out-guide"));
  // The handles come last in the group, so they lie above shades and guides and take the pointer
  // where they overlap. They are drawn without a condition, so an untrimmed track without fades
  // can still be gripped.
  group.append(handle("trim-start", t.sx, h - 5, cw));
  group.append(handle("trim-end", t.ex, h - 5, cw));
  group.append(handle("fade-in", t.fix, 5, cw));
  group.append(handle("fade-out", t.fox, 5, cw));
  return group;
}

// Draws a dashed centre line, then the curve, then its grips. The order decides which element gets
// the pointer. Without points only the centre line is drawn.
VNode automation(const std::vector<model::AutomationPoint>& pts, double d, float cw, float h) {
  const wf::GainScale scale{h};
  const float c = scale.centre();
  auto group = svg_el("g").key("automation");
  group.append(svg_el("line")
                   .key("zero")
                   .attr("x1", "0")
                   .attr("y1", num(c))
                   .attr("x2", num(cw))
                   .attr("y2", num(c))
                   .attr("stroke", "var(--selected-color)")
                   .attr("stroke-width", "1")
                   .attr("stroke-dasharray", "4 4")
                   .attr("opacity", "0.3"));
  std::vector<std::pair<float, float>> xy;
  xy.reserve(pts.size());
  for (const auto& p : pts) {
    // A point beyond either end is held at the nearest edge. std::clamp lets NaN through, because
    // comparisons with NaN are false, so the line that stores the point replaces it with 0.
    const float x = std::clamp(
        static_cast<float>(wf::x_of_time(static_cast<double>(p.position_s), d, cw)), 0.0f, cw);
    xy.emplace_back(std::isfinite(x) ? x : 0.0f, scale.y_of(p.gain_db));
  }
  if (!xy.empty()) {
    // The curve is extended level to both edges: points at x 100 and 300 in a width of 500 give
    // vertices at 0, 100, 300 and 500, the outer two at the heights of their neighbours.
    std::string line = "0," + num(xy.front().second);
    for (const auto& [x, y] : xy) line += " " + num(x) + "," + num(y);
    line += " " + num(cw) + "," + num(xy.back().second);
    group.append(svg_el("polyline")
                     .key("line")
                     .attr("points", std::move(line))
                     .attr("fill", "none")
                     .attr("stroke", "var(--selected-color)")
                     .attr("stroke-width", "1.5")
                     .attr("opacity", "0.85"));
    // Transparent strokes 10 px wide make the thin curve easy to grab. There is one segment more
    // than there are points: with two points, segment 0 runs from the left edge to point 0,
    // segment 1 between the points and segment 2 on to the right edge. The data-index of a segment
    // therefore counts gaps, not points.
    for (std::size_t i = 0; i <= xy.size(); ++i) {
      const auto [x1, y1] = i == 0 ? std::pair{0.0f, xy[0].second} : xy[i - 1];
      const auto [x2, y2] = i == xy.size() ? std::pair{cw, xy.back().second} : xy[i];
      group.append(svg_el("line")
                       .key("segment-" + std::to_string(i))
                       .attr("x1", num(x1))
                       .attr("y1", num(y1))
                       .attr("x2", num(x2))
                       .attr("y2", num(y2))
                       .attr("stroke", "transparent")
                       .attr("stroke-width", "10")
                       .attr("style", "cursor: ns-resize;")
                       .attr("data-grip", "segment")
                       .attr("data-index", std::to_string(i)));
    }
    // Points come after the segments, so a circle wins over the wide strokes that meet beneath it.
    for (std::size_t i = 0; i < xy.size(); ++i) {
      group.append(svg_el("circle")
                       .key("point-" + std::to_string(i))
                       .attr("cx", num(xy[i].first))
                       .attr("cy", num(xy[i].second))
                       .attr("r", "5")
                       .attr("fill", "var(--selected-color)")
                       .attr("stroke", "var(--waveform-trim)")
                       .attr("stroke-width", "2")
                       .attr("style", "cursor: move;")
                       .attr("data-grip", "point")
                       .attr("data-index", std::to_string(i)));
    }
  }
  return group;
}

// Takes the centre, not the left edge, and halves the width in integers: centre 100 and width 24
// give an x of 88.
VNode label_box(std::int64_t centre, std::int64_t top, std::int64_t width, std::int64_t height) {
  return svg_el("rect")
      .attr("x", std::to_string(centre - width / 2))
      .attr("y", std::to_string(top))
      .attr("width", std::to_string(width))
      .attr("height", std::to_string(height))
      .attr("rx", "3")
      .attr("fill", "var(--hover-color)");
}

// The text is anchored in its middle, so it takes the same centre as its box, and y is the
// baseline, not the top.
VNode label_text(std::int64_t x, std::int64_t baseline, std::string content) {
  return svg_el("text")
      .attr("x", std::to_string(x))
      .attr("y", std::to_string(baseline))
      .attr("text-anchor", "middle")
      .attr("fill", "var(--text-color-light)")
      .attr("font-size", "11")
      .attr("font-family", "inherit")
      .child(text(std::move(content)));
}

VNode markers(const std::vector<model::Marker>& list, double d, float cw, float h) {
  auto group = svg_el("g").key("markers");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const float x = static_cast<float>(wf::x_of_time(list[i].position.as_seconds_f64(), d, cw));
    // The grip sits on the group, not on its parts. data-index is the place in the list, whereas
    // the label shows the marker's own id, so the two need not agree. The transparent rect makes a
    // hit area of 7 px around the 1 px line, and the label box from x + 9 with a width of 24 has
    // its middle at x + 21, where the text is centred.
    group.append(svg_el("g")
                     .key("marker-" + std::to_string(i))
                     .attr("style", "cursor: ew-resize;")
                     .attr("data-grip", "marker")
                     .attr("data-index", std::to_string(i))
                     .child(svg_el("line")
                                .attr("x1", num(x))
                                .attr("y1", "0")
                                .attr("x2", num(x))
                                .attr("y2", num(h))
                                .attr("stroke", "var(--selected-color)")
                                .attr("stroke-width", "1")
                                .attr("opacity", "0.7"))
                     .child(svg_el("rect")
                                .attr("x", num(x - 3))
                                .attr("y", "0")
                                .attr("width", "7")
                                .attr("height", num(h))
                                .attr("fill", "transparent"))
                     .child(svg_el("circle")
                                .attr("cx", num(x))
                                .attr("cy", "5")
                                .attr("r", "5")
                                .attr("fill", "var(--waveform-marker)")
                                .attr("stroke", "var(--waveform-trim)")
                                .attr("stroke-width", "2"))
                     .child(svg_el("rect")
                                .attr("x", num(x + 9))
                                .attr("y", "0")
                                .attr("width", "24")
                                .attr("height", "18")
                                .attr("rx", "3")
                                .attr("fill", "var(--hover-color)"))
                     .child(svg_el("text")
                                .attr("x", num(x + 21))
                                .attr("y", "13")
                                .attr("text-anchor", "middle")
                                .attr("fill", "var(--text-color-light)")
                                .attr("font-size", "11")
                                .attr("font-family", "inherit")
                                .child(text("m" + std::to_string(list[i].id)))));
  }
  return group;
}

VNode hover_readout(const wf::Hover& hover, double scroll, std::uint32_t w, float h) {
  // Whole pixels; a position that is not finite is drawn at 0, since converting it would be
  // undefined.
  const auto x = static_cast<std::int64_t>(std::isfinite(hover.x) ? hover.x : 0.0f);
  // The longest line sets the width of the box. size() counts bytes, which equals characters only
  // for plain ASCII text.
  std::size_t longest = 0;
  for (const auto& line : hover.lines) longest = std::max(longest, line.size());
  const std::int64_t bw = wf::label_width(longest);
  // At least one row, so a readout without lines still gets a box 18 px tall.
  const auto n = static_cast<std::int64_t>(std::max<std::size_t>(hover.lines.size(), 1));
  const std::int64_t bx =
      wf::readout_box_centre(x, bw, static_cast<std::int64_t>(std::trunc(scroll)), w);
  auto group = svg_el("g").key("hover");
  group.append(svg_el("line")
                   .attr("x1", std::to_string(x))
                   .attr("y1", "0")
                   .attr("x2", std::to_string(x))
                   .attr("y2", num(h))
                   .attr("stroke", "var(--selected-color)")
                   .attr("stroke-width", "1")
                   .attr("opacity", "0.7"));
  group.append(label_box(bx, 4, bw, 18 * n));
  for (std::size_t i = 0; i < hover.lines.size(); ++i) {
    // Rows are 18 px high from the top of the box at 4, and each baseline lies 13 px into its row:
    // the first at 17, the second at 35.
    group.append(label_text(bx, 18 * static_cast<std::int64_t>(i + 1) - 1, hover.lines[i]));
  }
  return group;
}

// Uses the same row height and baseline as the hover readout: with a top of 40 the box ends at 58
// and the text stands on 53.
VNode drag_label(const wf::DragLabel& label) {
  const auto xi = static_cast<std::int64_t>(std::isfinite(label.x) ? label.x : 0.0);
  const std::int64_t ty = wf::drag_label_top(label.y);
  const std::int64_t bw = wf::label_width(label.text.size());
  return svg_el("g")
      .key("drag-label")
      .child(label_box(xi, ty, bw, 18))
      .child(label_text(xi, ty + 13, label.text));
}

// The switch has no default, so compilers that warn about unhandled enum values point out a mode
// added without a class.
std::string_view mod_class(wf::ModMode mode) {
  switch (mode) {
    case wf::ModMode::seek:
      return "wf-mod-ctrl";
    case wf::ModMode::insert:
      return "wf-mod-meta";
    case wf::ModMode::remove:
      return "wf-mod-alt";
    case wf::ModMode::none:
      break;
  }
  return "";
}

// Each field is checked for presence and type before it is read. A missing pageX or code drops the
// message, a missing pageY counts as 0 and a missing ctrl as not held; a message of another type
// does nothing.
void on_window_message(const nlohmann::json& m, const core::OwnedSignal<wf::GestureState>& g,
                       const wf::View& view, wf::GestureTarget& target) {
  // Reading a field of anything but an object would throw or assert.
  if (!m.is_object()) return;
  const auto type_at = m.find("type");
  if (type_at == m.end() || !type_at->is_string()) return;
  const std::string& type = type_at->get_ref<const std::string&>();
  if (type == "mousemove") {
    auto x = m.find("pageX");
    if (x == m.end() || !x->is_number()) return;
    auto y = m.find("pageY");
    const double page_y = y != m.end() && y->is_number() ? y->get<double>() : 0.0;
    // Moves matter here only during a drag, which has to go on outside the drawing area. Hovering
    // is covered by the area's own mousemove handler.
    if (!g.peek().drag) return;
    step(g, [&](wf::GestureState& s) {
      wf::window_mousemove(s, view, target, x->get<double>(), page_y);
    });
  } else if (type == "mouseup") {
    // The drawing area has no mouseup handler, so a release is handled here wherever in the window
    // it happens.
    step(g, [](wf::GestureState& s) { wf::window_mouseup(s); });
  } else if (type == "keydown") {
    auto ctrl = m.find("ctrl");
    const bool held = ctrl != m.end() && ctrl->is_boolean() && ctrl->get<bool>();
    step(g, [held](wf::GestureState& s) { wf::window_keydown(s, held); });
  } else if (type == "keyup") {
    auto code = m.find("code");
    if (code == m.end() || !code->is_string()) return;
    step(g, [&](wf::GestureState& s) { wf::window_keyup(s, code->get<std::string>()); });
  }
}

}  // namespace
}  // namespace qv::ui::windows::waveform

namespace qv::ui::windows {

namespace wf = waveform;
using core::el;
using core::EventType;
using core::PageEvent;
using core::svg_el;
using core::VNode;

VNode render_waveform_editor(const WaveformEditorProps& props) {
  using namespace waveform;  // NOLINT: the drawing helpers
  // The hooks all stand before the first early return, so each render calls them in the same order
  // whether or not the track is found.
  auto page = core::use_page();
  auto& tasks = core::use_tasks();
  auto live = core::use_context<model::RowPlayback>();
  const auto size = core::use_signal(AreaSize{});
  const auto gestures = core::use_signal(wf::GestureState{});
  const auto menu_at = core::use_signal<std::optional<widgets::MenuPoint>>(std::nullopt);
  // The zoom to which the stored scroll belongs. It trails the zoom signal until the effect below
  // has moved the scroll.
  const auto prev_zoom = core::use_signal(props.zoom ? props.zoom->peek() : 1.0);
  const auto& area = core::use_first([] { return core::ElementRef{}; });
  // Built once and shared by the handlers, so a single detach() at unmount reaches all of them.
  auto& target = core::use_first([&] { return std::make_shared<StoreTarget>(&props, page, live); });

  const WaveformEditorProps* p = &props;
  // Peeks when called, so a handler works with the size, zoom and scroll at the time of its event
  // and not with those of the render that made it.
  auto view_now = [t = target, size] { return t->view(size.peek()); };

  // Installed once. Without a page there is nothing to listen to and the value stays empty, which
  // the unmount step checks for.
  auto& events = core::use_first([&]() -> std::optional<widgets::WindowEvents> {
    if (!page) return std::nullopt;
    return widgets::install_window_events(
        page, core::detail::current_host().executor(),
        [gestures, view_now, t = target](const nlohmann::json& m) {
          // Window messages do not come through the drawn elements, so the handler itself has to
          // stop once the target is detached.
          if (t->attached()) on_window_message(m, gestures, view_now(), *t);
        });
  });
  core::use_unmount([&events, t = target] {
    // Detaching comes before the removal of the listener, so a message handled in between finds a
    // target that does nothing.
    t->detach();
    if (events) widgets::remove_window_events(*events);
  });

  // Zooming keeps the content under the middle of the view in place.
  core::use_effect([p, prev_zoom, size] {
    if (!p->zoom || !p->scroll) return core::Cleanup{};
    // Only the zoom is read with get(). The scroll is peeked because this effect sets it, so the
    // effect follows the zoom and not its own write.
    const double zoom = p->zoom->get();
    const double before = prev_zoom.peek();
    // prev_zoom moves on only together with the scroll, so each zoom change is applied to the
    // scroll once. The tolerance keeps rounding noise from counting as a zoom.
    if (std::abs(zoom - before) > 1e-10) {
      p->scroll->set(wf::anchored_scroll(p->scroll->peek(), zoom, before, size.peek().width));
      prev_zoom.set(zoom);
    }
    return core::Cleanup{};
  });

  const double zoom = props.zoom ? props.zoom->get() : 1.0;
  const double scroll = props.scroll ? props.scroll->get() : 0.0;
  const AreaSize area_size = size.get();
  const wf::GestureState& g = gestures.get();
  const std::uint32_t w = area_size.width;
  const float h = area_size.height;
  const double cw = wf::content_width(zoom, w);
  // Between a zoom change and the effect that answers it, the stored scroll still belongs to the
  // previous zoom. Computing the anchored position here as well lets this render show the right
  // part of the content instead of jumping for one frame.
  const double view_scroll = wf::anchored_scroll(scroll, zoom, prev_zoom.get(), w);

  const auto& project = props.store->project.get();
  const auto cue_index = state::cue_index_by_id(project, props.cue_id);
  if (!cue_index) return core::fragment({});
  const model::Cue& cue = project.cues[*cue_index];
  auto track_it = std::ranges::find(cue.tracks, props.track_id, &model::Track::id);
  if (track_it == cue.tracks.end() || !track_it->audio()) return core::fragment({});
  const model::AudioTrack& audio = *track_it->audio();

  const auto d = wf::file_seconds(audio);
  const bool has_overlay = d.has_value() && h > 0.0f;
  const auto fcw = static_cast<float>(cw);
  std::optional<wf::TrimGeometry> trims;
  if (has_overlay) {
    trims = wf::trim_geometry(cw, *d, audio.start, audio.end, audio.fadein, audio.fadeout);
  }

  bool playing = false;
  model::AnimationTiming timing{};
  if (live) {
    // A track that has been started but still waits for its own start time does not count as
    // playing, nor does a finished one.
    playing = live->track_is_playing(props.track_id) && !live->track_is_finished(props.track_id) &&
              live->track_time_until_start(props.track_id) == model::Duration{};
    if (playing) timing = live->track_timing(props.track_id);
  }
  std::optional<wf::PlayingFrames> frames;
  if (playing) {
    // There may be no entry even while the track plays; fill_band is then called with empty
    // frames.
    if (auto entry = props.store->cue_manager.peek().get_track_entry(props.track_id)) {
      frames = wf::PlayingFrames{entry->ramp_origin, entry->source_frames, entry->end_frame};
    }
  }
  // The start and width of this band place both the clip and the playhead, which keeps the two
  // together.
  const wf::FillBand band = wf::fill_band(playing, frames, cw, trims);

  // One path string serves the outline and the played part, so their shapes coincide. Without a
  // waveform it is empty and both draw nothing.
  const std::string path =
      audio.waveform ? wf::peak_path(*audio.waveform, cw, w, h, view_scroll) : std::string();

  // The SVG, in drawing order.
  const std::string clip_id = "wfclip-" + props.track_id;
  // The SVG is only as wide as the view and sticks to its left edge, while the viewBox does the
  // scrolling. A scroll of 250.7 in an area of 800 by 120 gives "250 0 800 120", so the layers
  // below can be drawn in content pixels.
  auto svg = svg_el("svg")
                 .key("svg")
                 .attr("style", "position: sticky; left: 0;")
                 .attr("width", std::to_string(w))
                 .attr("height", "100%")
                 .attr("viewBox", whole(view_scroll) + " 0 " + std::to_string(w) + " " + whole(h))
                 .attr("preserveAspectRatio", "none")
                 .attr("overflow", "visible");
  // The played part: the clip's width follows "--fill" by a transform, as
  // CSS geometry on SVG rects is not honoured everywhere.
  svg.append(svg_el("defs").key("defs").child(
      svg_el("clipPath")
          .attr("id", clip_id)
          .child(svg_el("rect")
                     .attr("x", num(band.start))
                     .attr("y", "0")
                     .attr("width", num(band.width))
                     .attr("height", num(h))
                     .attr("style", "transform-origin: " + num(band.start) +
                                        "px 0px; transform: scaleX(var(--fill, 0));"))));
  svg.append(svg_el("path")
                 .key("outline")
                 .attr("d", path)
                 .attr("fill", "var(--placeholder-color)")
                 .attr("stroke", "none"));
  // The same shape in the playing colour, cut by the clip. The clip's id contains the track id,
  // because url(#...) is looked up across the whole page and editors of different tracks would
  // otherwise share one clip.
  svg.append(svg_el("path")
                 .key("played")
                 .attr("d", path)
                 .attr("fill", "var(--playing-color)")
                 .attr("stroke", "none")
                 .attr("clip-path", "url(#" + clip_id + ")"));
  // Having trims implies that the file's length is known, so it can be dereferenced here. With a
  // length but no height yet only the markers are drawn, and without a length none of these
  // layers.
  if (trims) {
    svg.append(overlay(*trims, fcw, h));
    svg.append(automation(audio.envelope.points, *d, fcw, h));
    svg.append(markers(audio.markers, *d, fcw, h));
  } else if (d) {
    svg.append(markers(audio.markers, *d, fcw, h));
  }
  if (playing) {
    // The bar is 2 px wide and starts 1 px before the band, so its middle marks the position. It
    // follows "--fill" as the clip does: at 0.5 in a band of 400 px it has moved by 200 px. In
    // height it covers the middle 90 percent.
    svg.append(svg_el("rect")
                   .key("playhead")
                   .attr("x", num(band.start - 1))
                   .attr("y", num(0.05 * h))
                   .attr("width", "2")
                   .attr("height", num(0.9 * h))
                   .attr("fill", "var(--playing-color)")
                   .attr("style", "transform: translateX(calc(var(--fill, 0) * " + num(band.width) +
                                      "px));"));
  }
  // Appended last, so both lie above the other layers.
  if (g.hover) svg.append(hover_readout(*g.hover, scroll, w, h));
  if (g.drag_label) svg.append(drag_label(*g.drag_label));

  // The drawing area: the only listener of the strip's grips.
  auto target_ref = target;
  auto content = el("div").key("content").attr("class", "waveform-content").ref(area);
  content = std::move(content)
                .on(EventType::mounted,
                    [&tasks, area, size](const PageEvent&) {
                      tasks.spawn([area, size](std::stop_token stop) -> runtime::Task<void> {
                        auto rect = co_await area.client_rect(stop);
                        // The measurement is awaited, so it can come back empty or be stopped in
                        // the meantime; the size then stays as it is.
                        if (!rect || stop.stop_requested()) co_return;
                        const double width = std::max(std::trunc(rect->width), 0.0);
                        size.set(AreaSize{static_cast<std::uint32_t>(std::min(width, 1.0e9)),
                                          static_cast<float>(rect->height), rect->x});
                      });
                    })
                .on(EventType::resize,
                    [size](const PageEvent& e) {
                      const auto* r = std::get_if<core::ResizeEvent>(&e.detail);
                      if (!r) return;
                      // Starts from the current size so that left survives, as only width and
                      // height are taken from the event.
                      AreaSize next = size.peek();
                      // A width that is not finite counts as 0. Truncating it and limiting it to
                      // 1e9 keeps the cast within 32 bits: 640.8 becomes 640.
                      const double width =
                          std::isfinite(r->width) ? std::max(std::trunc(r->width), 0.0) : 0.0;
                      next.width = static_cast<std::uint32_t>(std::min(width, 1.0e9));
                      next.height = std::isfinite(r->height) ? static_cast<float>(r->height) : 0.0f;
                      if (!(next == size.peek())) size.set(next);
                    })
                .on(EventType::mousemove,
                    [gestures, view_now, target_ref](const PageEvent& e) {
                      const auto* pe = std::get_if<core::PointerEvent>(&e.detail);
                      if (!pe) return;
                      step(gestures, [&](wf::GestureState& s) {
                        wf::area_pointer_move(s, view_now(), *target_ref, area_pointer(*pe));
                      });
                    })
                .on(EventType::mouseleave,
                    [gestures](const PageEvent&) {
                      step(gestures, [](wf::GestureState& s) { wf::area_leave(s); });
                    })
                .on(EventType::contextmenu,
                    [gestures, view_now, target_ref, menu_at](const PageEvent& e) {
                      const auto* pe = std::get_if<core::PointerEvent>(&e.detail);
                      if (!pe) return;
                      std::pair<double, double> at;
                      // The gesture step has to run first, because it yields the point at which
                      // the menu then opens. The browser's own menu is held back by
                      // prevent_default.
                      step(gestures, [&](wf::GestureState& s) {
                        at = wf::area_context_menu(s, view_now(), *target_ref, area_pointer(*pe));
                      });
                      menu_at.set(widgets::MenuPoint{at.first, at.second});
                    },
                    {.prevent_default = true})
                .on(EventType::mousedown,
                    [gestures, view_now, target_ref, size](const PageEvent& e) {
                      const auto* pe = std::get_if<core::PointerEvent>(&e.detail);
                      if (!pe) return;
                      // The place measured at mount can precede the page's
                      // final layout; the press itself tells where the area is.
                      const double left = pe->page_x - pe->local_x;
                      // With page_x 340 and local_x 120 the area starts at 220. The correction
                      // comes before the gesture step, because view_now() peeks at the size there.
                      if (std::isfinite(left) && left != size.peek().left) {
                        AreaSize next = size.peek();
                        next.left = left;
                        size.set(next);
                      }
                      step(gestures, [&](wf::GestureState& s) {
                        wf::area_mousedown(s, view_now(), *target_ref, area_pointer(*pe));
                      });
                    },
                    {.prevent_default = true})
                .on(EventType::wheel,
                    [view_now, target_ref](const PageEvent& e) {
                      const auto* we = std::get_if<core::WheelEvent>(&e.detail);
                      if (!we) return;
                      // These are the values of the DOM's deltaMode: 1 counts in lines, 2 in pages
                      // and 0 in pixels.
                      const auto mode = we->delta_mode == 1   ? wf::WheelMode::lines
                                        : we->delta_mode == 2 ? wf::WheelMode::pages
                                                              : wf::WheelMode::pixels;
                      // The wheel passes no gesture state and acts through the target alone, so it
                      // needs no step().
                      wf::area_wheel(view_now(), *target_ref, we->delta_x, we->delta_y, mode);
                    },
                    {.prevent_default = true});

  const std::string cw_text = std::to_string(static_cast<std::int64_t>(cw));
  // This box has the full zoomed width and gives the strip its scroll range; the SVG inside is
  // only as wide as the view.
  content.append(el("div")
                     .key("sizing")
                     .attr("style", "width: " + cw_text + "px; min-width: " + cw_text +
                                        "px; height: 100%; position: relative;")
                     .child(std::move(svg)));
  content.append(
      widgets::context_menu(
          widgets::ContextMenuProps{
              .position = menu_at,
              .children =
                  [gestures, target_ref] {
                    // The label is worked out when the menu's children are built, so it reflects
                    // the gesture state and the track at that moment.
                    const auto first = wf::menu_first_label(gestures.peek(), target_ref->audio());
                    std::vector<VNode> items;
                    items.push_back(widgets::context_menu_item(
                                        {.text = first,
                                         .onclick =
                                             [gestures, target_ref](const PageEvent&) {
                                               auto s = gestures.peek();
                                               wf::menu_add_or_remove_marker(s, *target_ref);
                                             }})
                                        .key("marker"));
                    items.push_back(widgets::context_menu_item({.text = "Copy automation",
                                                                .onclick =
                                                                    [target_ref](const PageEvent&) {
                                                                      wf::menu_copy_automation(
                                                                          *target_ref);
                                                                    }})
                                        .key("copy"));
                    items.push_back(widgets::context_menu_item({.text = "Paste automation",
                                                                .onclick =
                                                                    [target_ref](const PageEvent&) {
                                                                      wf::menu_paste_automation(
                                                                          *target_ref);
                                                                    }})
                                        .key("paste"));
                    return core::fragment(std::move(items));
                  },
          })
          .key("menu"));
  if (props.children) content.append(props.children().key("children"));

  auto track = el("div")
                   .key("scrollbar")
                   .attr("class", "wf-scrollbar-track")
                   .on(EventType::mousedown,
                       [view_now, target_ref](const PageEvent& e) {
                         const auto* pe = std::get_if<core::PointerEvent>(&e.detail);
                         // The position is taken within the scrollbar, not within the content, and
                         // the press does not travel on to the elements around it.
                         if (pe) wf::track_mousedown(view_now(), *target_ref, pe->local_x);
                       },
                       {.stop_propagation = true});
  // Uses view_scroll, the position at which the SVG is drawn, so thumb and picture agree during a
  // zoom too. When there is nothing to show, the bar stays without a thumb.
  if (auto thumb = wf::scrollbar_thumb(cw, w, view_scroll)) {
    track.append(
        el("div")
            .key("thumb")
            .attr("class", "wf-scrollbar-thumb")
            .attr("style", "left: " + num(thumb->left) + "px; width: " + num(thumb->width) + "px;")
            .on(EventType::mousedown,
                [gestures, view_now](const PageEvent& e) {
                  // The thumb lies inside the scrollbar, so without stop_propagation the same
                  // press would also run track_mousedown.
                  const auto* pe = std::get_if<core::PointerEvent>(&e.detail);
                  if (!pe) return;
                  step(gestures, [&](wf::GestureState& s) {
                    wf::thumb_mousedown(s, view_now(), pe->page_x);
                  });
                },
                {.prevent_default = true, .stop_propagation = true}));
  }

  // The separators are written even around empty parts, which a class attribute tolerates: a drag
  // in seek mode while stopped gives "waveform  waveform-dragging wf-mod-ctrl".
  std::string cls = "waveform ";
  cls += playing ? "playing" : "";
  cls += ' ';
  cls += g.drag ? "waveform-dragging" : "";
  cls += ' ';
  cls += mod_class(g.mod_mode);
  // While stopped, the style pins "--fill" to 0, which shrinks the clip to nothing. While playing
  // it is left out, so that a value set from elsewhere can take effect.
  auto outer = el("div")
                   .attr("class", std::move(cls))
                   .attr("style", "height: " + num(props.height) + "px; " +
                                      (playing ? std::string() : std::string("--fill: 0")));
  if (playing) {
    // Start and length in milliseconds stand in for the fixed "--fill". timing was filled in above
    // under the same flag, so its default values do not get here.
    outer = std::move(outer)
                .attr("data-started-at", std::to_string(timing.start_ms))
                .attr("data-duration", std::to_string(timing.length_ms));
  }
  return std::move(outer)
      .attr("id", "wf-scroll-" + props.track_id)
      .child(std::move(content))
      .child(std::move(track));
}

}  // namespace qv::ui::windows
