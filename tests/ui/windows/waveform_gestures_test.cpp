/*
 * Drives the waveform's mouse, wheel, key and menu handlers as plain functions and checks what
 * they leave behind. A test builds a FakeTarget and usually a GestureState, feeds a press made by
 * at() to area_mousedown, then moves the pointer with window_mousemove. The GestureState carries
 * the drag, label, hover and modifier keys from one call to the next, so the order of calls
 * matters: a move does nothing unless an earlier press started a drag. Edits, automation pushes,
 * seeks and scrolls land in the FakeTarget, where the test compares them with values worked out
 * from a simple 100 px per second scale.
 */
#include "ui/windows/waveform/waveform_gestures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qv::ui::windows::waveform::gesture_tests {
namespace {

using model::AutomationPoint;
using model::Duration;

// The result is unwrapped without a check, so s must be a value that from_seconds_f64 accepts.
Duration secs(double s) {
  return *Duration::from_seconds_f64(s);
}

// A 10 s track over a 1000 px view: 100 px per second, H = 140 (0 dB at 70).
class FakeTarget final : public GestureTarget {
 public:
  // 480,000 frames at 48,000 per second give the 10 s length. Tests change it through sourceinfo:
  // 240,000 frames make 5 s, 0 frames no length, and a reset stands for a track that has not been
  // analysed.
  FakeTarget() {
    audio_.emplace();
    audio_->sourceinfo = model::AudioSourceInfo{};
    audio_->sourceinfo->frames = 480'000;
    audio_->sourceinfo->samplerate = 48'000;
  }

  const model::AudioTrack* audio() const override { return audio_ ? &*audio_ : nullptr; }
  // Only an applied change is counted, so a test that finds writes at 0 knows that no gesture
  // altered the track, not even by storing an equal value.
  void edit(const std::function<void(model::AudioTrack&)>& change) override {
    if (!audio_) return;
    change(*audio_);
    ++writes;
  }
  // Stores a copy of the points, so an entry keeps the state at the time of the push and can be
  // compared with the points as they stand later.
  void push_automation(const model::VolumeAutomation& automation) override {
    pushes.push_back(automation.points);
  }
  // One above the highest id in use, and 1 when there are no markers. With marker 4 present, two
  // additions get 5 and 6. The track must exist, as it is not checked here.
  std::uint32_t next_marker_id() const override {
    std::uint32_t top = 0;
    for (const auto& m : audio_->markers) top = std::max(top, m.id);
    return top + 1;
  }
  void seek(double fraction) override { seeks.push_back(fraction); }
  void set_scroll(double s) override { scroll = s; }
  state::ClipboardStore& clipboard() override { return clip; }
  void blur() override { ++blurs; }
  std::vector<std::string> readout(Duration t) const override { return {widgets_time(t)}; }
  // The hover test relies on this exact text: 3 s reads "3s".
  static std::string widgets_time(Duration t) { return std::to_string(t.seconds()) + "s"; }

  model::AudioTrack& track() { return *audio_; }
  std::vector<AutomationPoint>& points() { return audio_->envelope.points; }

  std::optional<model::AudioTrack> audio_;
  std::vector<std::vector<AutomationPoint>> pushes;
  std::vector<double> seeks;
  // Empty until a gesture scrolls, which keeps "never scrolled" apart from "scrolled to 0".
  std::optional<double> scroll;
  state::ClipboardStore clip;
  int writes = 0;
  int blurs = 0;
};

// With no zoom, scroll or left offset, page x and content x are the same number, so x / 100 is the
// time in seconds.
const View kView{.zoom = 1, .scroll = 0, .width = 1000, .height = 140, .left = 0};

// The client position is shifted by 7 and 9 on purpose, so a handler that mixes it up with the
// area position gives a visibly different result: at(600, 20) must open its menu at 607, 29. The
// page y equals y, which lets drags be measured from the press.
AreaPointer at(double x, double y, Grip grip = Grip::none,
               std::optional<std::size_t> index = std::nullopt) {
  AreaPointer p;
  p.x = x;
  p.y = y;
  p.page_y = y;
  p.client_x = x + 7;
  p.client_y = y + 9;
  p.grip = grip;
  p.index = index;
  return p;
}
AreaPointer with_alt(AreaPointer p, bool shift = false) {
  p.alt = true;
  p.shift = shift;
  return p;
}

// A press has two independent outcomes, one from the grip under the pointer and one from the area
// behind it. The table fixes how they combine, including the cases where both or neither act.
TEST(WaveformGestures, MouseDownRouting) {
  using G = MouseDownRoute::AtGrip;
  using A = MouseDownRoute::AtArea;
  struct Case {
    Grip grip;
    bool alt, shift, cmd;
    MouseDownRoute route;
  };
  // Ctrl wins over every grip and modifier listed and leaves only the seek. Alt inserts on empty
  // area, on a segment and on a trim or fade handle, but not on a point or marker, which are
  // dragged instead. Alt with Shift inserts nowhere and removes only on a point.
  for (const Case& c : std::vector<Case>{
           {Grip::none, false, false, false, {G::nothing, A::nothing}},
           {Grip::none, true, false, false, {G::nothing, A::insert}},
           {Grip::none, true, true, false, {G::nothing, A::nothing}},
           {Grip::none, false, false, true, {G::nothing, A::seek}},
           {Grip::trim_start, false, false, false, {G::start_drag, A::nothing}},
           {Grip::fade_out, true, false, false, {G::start_drag, A::insert}},  // both
           {Grip::trim_end, true, true, false, {G::start_drag, A::nothing}},
           {Grip::trim_end, false, false, true, {G::nothing, A::seek}},
           {Grip::point, false, false, false, {G::start_drag, A::nothing}},
           {Grip::point, true, false, false, {G::start_drag, A::nothing}},
           {Grip::point, true, true, false, {G::remove_point, A::nothing}},
           {Grip::point, true, true, true, {G::nothing, A::seek}},
           {Grip::segment, false, false, false, {G::start_drag, A::nothing}},
           {Grip::segment, true, false, false, {G::nothing, A::insert}},
           {Grip::segment, true, true, false, {G::nothing, A::nothing}},
           {Grip::marker, true, false, false, {G::start_drag, A::nothing}},
           {Grip::marker, true, true, false, {G::start_drag, A::nothing}},
           {Grip::marker, false, false, true, {G::nothing, A::seek}},
       }) {
    SCOPED_TRACE(std::string(grip_name(c.grip)) + (c.alt ? " alt" : "") +
                 (c.shift ? " shift" : "") + (c.cmd ? " ctrl" : ""));
    EXPECT_EQ(route_mousedown(c.grip, c.alt, c.shift, c.cmd), c.route);
  }
  // Names that match no grip, the empty one included, map to Grip::none instead of failing.
  EXPECT_EQ(grip_named("fade-in"), Grip::fade_in);
  EXPECT_EQ(grip_named(""), Grip::none);
  EXPECT_EQ(grip_named("scrollbar"), Grip::none);
}

TEST(WaveformGestures, TrimAndFadeDragsSnapToTheirBoundaries) {
  struct Case {
    Grip grip;
    double start, end;  // before the drag
    double page_x;
    const char* field;
    double expected;
  };
  // At 100 px per second, a trim start at x 4 snaps to 0 while x 5 is kept as 0.05 s. A trim end
  // of 0 means the end of the file, so x 996 stores 0 and x 995 stores 9.95. Fades are lengths
  // measured from the trim edges: with the start at 2 s, x 300 is a 1 s fade-in, and x 150, before
  // that edge, gives 0.
  for (const Case& c : std::vector<Case>{
           {Grip::trim_start, 2, 0, 3, "start", 0},
           {Grip::trim_start, 2, 0, 4, "start", 0},
           {Grip::trim_start, 2, 0, 5, "start", 0.05},
           {Grip::trim_start, 2, 5, 900, "start", 9},  // past the trim end: stored as given
           {Grip::trim_end, 0, 8, 997, "end", 0},
           {Grip::trim_end, 0, 8, 996, "end", 0},
           {Grip::trim_end, 0, 8, 995, "end", 9.95},
           {Grip::fade_in, 2, 0, 203, "fadein", 0},
           {Grip::fade_in, 2, 0, 150, "fadein", 0},
           {Grip::fade_in, 2, 0, 300, "fadein", 1},
           {Grip::fade_out, 0, 0, 997, "fadeout", 0},
           {Grip::fade_out, 0, 0, 900, "fadeout", 1},
           {Grip::fade_out, 0, 8, 797, "fadeout", 0},
           {Grip::fade_out, 0, 8, 900, "fadeout", 0},  // past the trim end
           {Grip::fade_out, 0, 8, 600, "fadeout", 2},
       }) {
    SCOPED_TRACE(std::string(grip_name(c.grip)) + " to " + std::to_string(c.page_x));
    FakeTarget target;
    target.track().start = secs(c.start);
    target.track().end = secs(c.end);
    // Both fades begin at 0.5 s so that an expected 0 can only come from the drag, not from a
    // field that was never written.
    target.track().fadein = secs(0.5);
    target.track().fadeout = secs(0.5);
    GestureState g;
    // The press is at x 500 whatever the handle's own place. The expected values follow from the
    // page x of the move alone, so the distance between press and handle must not enter the
    // result.
    area_mousedown(g, kView, target, at(500, 130, c.grip));
    ASSERT_TRUE(g.drag);
    EXPECT_EQ(target.blurs, 1);
    window_mousemove(g, kView, target, c.page_x, 60);
    const auto& a = target.track();
    const std::string field = c.field;
    const Duration got = field == "start"    ? a.start
                         : field == "end"    ? a.end
                         : field == "fadein" ? a.fadein
                                             : a.fadeout;
    EXPECT_NEAR(got.as_seconds_f64(), c.expected, 1e-6);
    EXPECT_TRUE(target.pushes.empty());  // trims and fades are not pushed
  }
}

TEST(WaveformGestures, DragsFollowTheViewOffset) {
  FakeTarget target;
  GestureState g;
  // Content x is page x minus the left edge plus the scroll: 540 - 40 + 500 = 1000. Zoom 2 makes
  // the content 2000 px wide, so this is half of the 10 s.
  const View scrolled{.zoom = 2, .scroll = 500, .width = 1000, .height = 140, .left = 40};
  area_mousedown(g, scrolled, target, at(10, 130, Grip::trim_start));
  window_mousemove(g, scrolled, target, 540, 0);  // content x 1000 of 2000: the middle
  EXPECT_NEAR(target.track().start.as_seconds_f64(), 5.0, 1e-6);
}

// Three points: 2 s at -3 dB, 5 s at -12 dB, 8 s at 0 dB.
void three_points(FakeTarget& t) {
  t.points() = {{2, -3}, {5, -12}, {8, 0}};
}

TEST(WaveformGestures, PointDragSnapsAndFollowsThePointer) {
  const GainScale scale{140};
  struct Case {
    const char* name;
    double page_x;
    float target_y;  // where the drag would put the point without snapping
    AutomationPoint expected;
    const char* label;
  };
  // The 0 dB line lies at y 70, so a target of 73 is 3 px off and snaps to it. A target above the
  // view stops at +12 dB, the top of the scale.
  for (const Case& c : std::vector<Case>{
           {"snap to 0 dB", 500, 73, {5, 0}, "+0.0 dB"},
           {"snap to the left neighbour", 500, scale.y_of(-3) + 2.5f, {5, -3}, "-3.0 dB"},
           {"middle wins over a neighbour", 500, 72.5f, {5, 0}, "+0.0 dB"},
           {"free", 520, scale.y_of(-20), {5.2f, -20}, "-20.0 dB"},
           {"clamped to the top", 500, -50, {5, 12}, "+12.0 dB"},
       }) {
    SCOPED_TRACE(c.name);
    FakeTarget target;
    three_points(target);
    // Lifts the left neighbour to just under the 0 dB line, so that the drag ends close to both
    // snap targets and the order of preference decides.
    if (std::string(c.name) == "middle wins over a neighbour") target.points()[0].gain_db = -0.5f;
    GestureState g;
    const float start_y = scale.y_of(-12);
    area_mousedown(g, kView, target, at(500, 300, Grip::point, 1));
    ASSERT_EQ(g.drag, (DragHandle{DragKind::Point, 1}));
    // Only the difference in page y counts, which is why the press can be at 300, outside the 140
    // px view. Moving by target_y - start_y carries the point from its own -12 dB height to
    // target_y.
    window_mousemove(g, kView, target, c.page_x, 300 + (c.target_y - start_y));
    const auto& p = target.points()[1];
    EXPECT_NEAR(p.position_s, c.expected.position_s, 1e-5);
    EXPECT_NEAR(p.gain_db, c.expected.gain_db, 1e-4);
    // A snapped point takes over the gain of its target, so equality must be exact here. The check
    // is chosen by the first word of the case name, so renaming a case can switch it off.
    if (std::string(c.name).starts_with("snap") || std::string(c.name).starts_with("middle")) {
      EXPECT_EQ(p.gain_db, c.expected.gain_db);  // exact
    }
    ASSERT_TRUE(g.drag_label);
    EXPECT_EQ(g.drag_label->text, c.label);
    // One move makes one push, and it holds the points as they are after the move.
    ASSERT_EQ(target.pushes.size(), 1u);
    EXPECT_EQ(target.pushes.back(), target.points());
  }
}

TEST(WaveformGestures, PointDraggedPastANeighbourKeepsItsDrag) {
  FakeTarget target;
  three_points(target);
  GestureState g;
  area_mousedown(g, kView, target, at(500, 100, Grip::point, 1));
  window_mousemove(g, kView, target, 900, 100);  // 9 s: past the point at 8 s
  // The points are sorted again after the move, which puts the dragged one at index 2. The handle
  // has to follow it, or the next move would take hold of the point at 8 s.
  EXPECT_EQ(g.drag, (DragHandle{DragKind::Point, 2}));
  ASSERT_EQ(target.points().size(), 3u);
  EXPECT_FLOAT_EQ(target.points()[1].position_s, 8);
  EXPECT_FLOAT_EQ(target.points()[2].position_s, 9);
  EXPECT_TRUE(std::ranges::is_sorted(target.pushes.back(), {}, &AutomationPoint::position_s));
  // The drag goes on with the same point, from its start values.
  window_mousemove(g, kView, target, 100, 100);
  // The pointer is now 400 px left of the press, so the point goes from its original 5 s to 1 s
  // and becomes the first. The page y is that of the press, which brings back -12 dB.
  EXPECT_EQ(g.drag, (DragHandle{DragKind::Point, 0}));
  EXPECT_FLOAT_EQ(target.points()[0].position_s, 1);
  EXPECT_NEAR(target.points()[0].gain_db, -12, 1e-4);
  // A mouse-up of any button ends it.
  window_mouseup(g);
  EXPECT_FALSE(g.drag);
  EXPECT_FALSE(g.drag_label);
  // Without a drag this move must change nothing; with one, the point would go to 3 s.
  window_mousemove(g, kView, target, 300, 0);
  EXPECT_FLOAT_EQ(target.points()[0].position_s, 1);
}

TEST(WaveformGestures, StaleIndicesAndShortViewsDoNothing) {
  FakeTarget target;
  three_points(target);
  GestureState g;
  // Index 7 is beyond the three points, and the track has no markers at all for the marker press
  // below. An index can outlive the list it was taken from, so presses, moves and removals must
  // all tolerate one that no longer fits.
  area_mousedown(g, kView, target, at(500, 100, Grip::point, 7));
  window_mousemove(g, kView, target, 300, 120);
  area_mousedown(g, kView, target, at(500, 100, Grip::marker, 3));
  window_mousemove(g, kView, target, 300, 120);
  area_mousedown(g, kView, target, with_alt(at(500, 100, Grip::point, 9), true));
  EXPECT_EQ(target.writes, 0);
  // A 13 px view: no point or segment drags, no inserts.
  const View short_view{.zoom = 1, .scroll = 0, .width = 1000, .height = 13, .left = 0};
  // Index 1 is valid here, so the height of the view is the only thing that stops the drag.
  area_mousedown(g, short_view, target, at(500, 5, Grip::point, 1));
  window_mousemove(g, short_view, target, 300, 8);
  area_mousedown(g, short_view, target, at(500, 5, Grip::segment, 1));
  window_mousemove(g, short_view, target, 300, 8);
  area_mousedown(g, short_view, target, with_alt(at(500, 5)));
  EXPECT_EQ(target.writes, 0);
  EXPECT_TRUE(target.pushes.empty());
}

TEST(WaveformGestures, AltClickInsertsSorted) {
  const GainScale scale{140};
  struct Case {
    const char* name;
    std::vector<AutomationPoint> before;
    double x;
    float y;
    std::vector<AutomationPoint> after;
  };
  // A new point goes in front of existing ones at the same time, as the case with two points at 5
  // s shows. Snapping works as in a drag: y 68 is 2 px from the 0 dB line and stores 0, and 3 px
  // below the previous point's height stores that point's gain.
  for (const Case& c : std::vector<Case>{
           {"empty", {}, 300, scale.y_of(-30), {{3, -30}}},
           {"before two at the same time",
            {{5, -6}, {5, 3}},
            500,
            scale.y_of(-20),
            {{5, -20}, {5, -6}, {5, 3}}},
           {"snaps to the previous point", {{2, -6}}, 400, scale.y_of(-6) + 3, {{2, -6}, {4, -6}}},
           {"snaps to 0 dB", {{2, -6}}, 400, 68, {{2, -6}, {4, 0}}},
           {"between", {{2, -6}, {8, -6}}, 500, scale.y_of(6), {{2, -6}, {5, 6}, {8, -6}}},
       }) {
    SCOPED_TRACE(c.name);
    FakeTarget target;
    target.points() = c.before;
    GestureState g;
    area_mousedown(g, kView, target, with_alt(at(c.x, c.y)));
    ASSERT_EQ(target.points().size(), c.after.size());
    for (std::size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_NEAR(target.points()[i].position_s, c.after[i].position_s, 1e-5);
      EXPECT_NEAR(target.points()[i].gain_db, c.after[i].gain_db, 1e-4);
    }
    ASSERT_EQ(target.pushes.size(), 1u);
    EXPECT_EQ(target.pushes[0], target.points());
    // Inserting does not take hold of the new point: the press ends there, and a following move
    // would not shift it.
    EXPECT_FALSE(g.drag);
  }
}

TEST(WaveformGestures, AltOnAHandleDragsAndInserts) {
  FakeTarget target;
  GestureState g;
  // One press does two things: it starts the fade-in drag and inserts a point. At y 70 that point
  // gets 0 dB.
  area_mousedown(g, kView, target, with_alt(at(500, 70, Grip::fade_in)));
  EXPECT_EQ(g.drag, (DragHandle{DragKind::FadeIn}));
  ASSERT_EQ(target.points().size(), 1u);
  EXPECT_FLOAT_EQ(target.points()[0].gain_db, 0);
}

TEST(WaveformGestures, AltShiftRemovesAPoint) {
  FakeTarget target;
  three_points(target);
  GestureState g;
  area_mousedown(g, kView, target, with_alt(at(500, 100, Grip::point, 1), true));
  EXPECT_EQ(target.points(), (std::vector<AutomationPoint>{{2, -3}, {8, 0}}));
  EXPECT_EQ(target.pushes.back(), target.points());
  EXPECT_FALSE(g.drag);
}

TEST(WaveformGestures, SegmentDragMovesBothEndsByTheSamePixels) {
  const GainScale scale{140};
  struct Case {
    const char* name;
    std::size_t segment;
    std::vector<AutomationPoint> expected;
  };
  const float dy = 10;
  // The expected gains are found by going to pixels, adding dy and coming back, because the rule
  // is an equal shift on the screen, not an equal change in dB.
  const float up = scale.gain_at(scale.y_of(6) + dy);
  const float down = scale.gain_at(scale.y_of(-6) + dy);
  // Segment i lies between points i - 1 and i. Segment 0 comes before the first point and segment
  // 2 after the last, so these have one real end and move only that point.
  for (const Case& c : std::vector<Case>{
           {"between", 1, {{2, up}, {8, down}}},
           {"open start", 0, {{2, up}, {8, -6}}},
           {"open end", 2, {{2, 6}, {8, down}}},
       }) {
    SCOPED_TRACE(c.name);
    FakeTarget target;
    target.points() = {{2, 6}, {8, -6}};
    GestureState g;
    area_mousedown(g, kView, target, at(500, 50, Grip::segment, c.segment));
    ASSERT_EQ(g.drag, (DragHandle{DragKind::Segment}));
    // The pointer also goes 200 px to the left, yet the positions must stay at 2 s and 8 s: a
    // segment moves only up and down.
    window_mousemove(g, kView, target, 300, 50 + dy);
    ASSERT_EQ(target.points().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_FLOAT_EQ(target.points()[i].position_s, c.expected[i].position_s);
      EXPECT_NEAR(target.points()[i].gain_db, c.expected[i].gain_db, 1e-4);
    }
    EXPECT_EQ(target.pushes.size(), 1u);
    ASSERT_TRUE(g.drag_label);
  }
  // The label shows the mean gain at the mean y.
  FakeTarget target;
  target.points() = {{2, 6}, {8, -6}};
  GestureState g;
  area_mousedown(g, kView, target, at(500, 50, Grip::segment, 1));
  window_mousemove(g, kView, target, 300, 50 + dy);
  EXPECT_EQ(g.drag_label->text, gain_label((up + down) / 2));
  EXPECT_FLOAT_EQ(g.drag_label->y, (scale.y_of(6) + scale.y_of(-6)) / 2 + dy);
  // No points, no segments.
  FakeTarget empty;
  GestureState idle;
  // Even the index of an open segment starts no drag when there is no point it could move.
  area_mousedown(idle, kView, empty, at(500, 50, Grip::segment, 0));
  EXPECT_FALSE(idle.drag);
}

TEST(WaveformGestures, CtrlClickSeeksInsideTheTrimmedRegion) {
  struct Case {
    double x;
    std::vector<double> seeks;
  };
  // The seek fraction counts within the trimmed region, here 2 s to 8 s: x 500 is 5 s, and (5 - 2)
  // / 6 = 0.5. The edges at 200 and 800 still seek, to 0 and 1, while presses outside them are
  // ignored.
  for (const Case& c :
       std::vector<Case>{{500, {0.5}}, {200, {0}}, {800, {1}}, {100, {}}, {900, {}}}) {
    SCOPED_TRACE(c.x);
    FakeTarget target;
    target.track().start = secs(2);
    target.track().end = secs(8);
    GestureState g;
    // The pointer from at() says nothing about Ctrl. The state kept by window_keydown turns the
    // press into a seek, so this call must come first.
    window_keydown(g, true);
    area_mousedown(g, kView, target, at(c.x, 70, Grip::point, 0));  // grips let Ctrl through
    EXPECT_EQ(target.seeks, c.seeks);
    EXPECT_FALSE(g.drag);
  }
  FakeTarget unanalysed;
  // Without source info there is no length to place the click in, so no seek is made.
  unanalysed.track().sourceinfo.reset();
  GestureState g;
  window_keydown(g, true);
  area_mousedown(g, kView, unanalysed, at(500, 70));
  EXPECT_TRUE(unanalysed.seeks.empty());
}

TEST(WaveformGestures, NoAnalysisMeansNoTimeGestures) {
  FakeTarget target;
  // The source info is present but yields no length, so a time cannot be worked out from x.
  // Neither the trim press nor the Alt insert may write anything.
  target.track().sourceinfo->frames = 0;  // D = 0
  GestureState g;
  area_mousedown(g, kView, target, at(500, 130, Grip::trim_start));
  window_mousemove(g, kView, target, 300, 0);
  area_mousedown(g, kView, target, with_alt(at(500, 60)));
  EXPECT_EQ(target.writes, 0);
  // Scrolling still works.
  const View zoomed{.zoom = 2, .scroll = 0, .width = 1000, .height = 140, .left = 0};
  // Three wheel lines move the scroll from 0 to 60, so one line counts as 20 px. Zoom 2 is needed
  // to have content beyond the view.
  area_wheel(zoomed, target, 0, 3, WheelMode::lines);
  EXPECT_EQ(target.scroll, 60);
}

TEST(WaveformGestures, ScrollbarThumbDragAndTrackPress) {
  FakeTarget target;
  GestureState g;
  const View zoomed{.zoom = 2, .scroll = 100, .width = 1000, .height = 140, .left = 0};
  thumb_mousedown(g, zoomed, 300);
  // The thumb moves 50 px on a 1000 px track that stands for 2000 px of content, so the scroll
  // grows by 100, from 100 to 200. The far move below stops at 1000, the content width less the
  // view width.
  window_mousemove(g, zoomed, target, 350, 0);
  EXPECT_EQ(target.scroll, 200);
  window_mousemove(g, zoomed, target, 5000, 0);
  EXPECT_EQ(target.scroll, 1000);
  window_mouseup(g);
  track_mousedown(zoomed, target, 0);
  EXPECT_EQ(target.scroll, 0);
  track_mousedown(zoomed, target, 1000);
  EXPECT_EQ(target.scroll, 1000);
  // Scrolling belongs to the view and must never edit the track.
  EXPECT_EQ(target.writes, 0);
}

TEST(WaveformGestures, MarkersDragAndMenu) {
  FakeTarget target;
  target.track().markers = {{4, secs(1)}};
  GestureState g;
  // Alt and Shift are held, which would remove a point, but a marker is still dragged.
  area_mousedown(g, kView, target, with_alt(at(100, 10, Grip::marker, 0), true));
  EXPECT_EQ(g.drag, (DragHandle{DragKind::Marker, 0}));
  window_mousemove(g, kView, target, 350, 0);
  EXPECT_NEAR(target.track().markers[0].position.as_seconds_f64(), 3.5, 1e-6);
  // The time in the label is cut to whole seconds: a marker at 3.5 s reads 00:00:03.
  EXPECT_EQ(g.drag_label, (DragLabel{350, 0, "00:00:03"}));
  EXPECT_TRUE(target.pushes.empty());
  window_mouseup(g);

  // "Add marker" twice at one time: n + 1 and n + 2 there.
  auto where = area_context_menu(g, kView, target, at(600, 20));
  EXPECT_EQ(where, (std::pair<double, double>{607, 29}));
  EXPECT_EQ(menu_first_label(g, target.audio()), "Add marker");
  menu_add_or_remove_marker(g, target);
  menu_add_or_remove_marker(g, target);
  // Markers stay in time order, with the dragged one at 3.5 s first. The second addition at 6 s
  // goes behind the first, so ids 5 and 6 follow in the order they were added.
  ASSERT_EQ(target.track().markers.size(), 3u);
  EXPECT_EQ(target.track().markers[1], (model::Marker{5, secs(6)}));
  EXPECT_EQ(target.track().markers[2], (model::Marker{6, secs(6)}));

  // A marker's menu removes it; its time stays that of the last area menu.
  area_context_menu(g, kView, target, at(350, 20, Grip::marker, 0));
  EXPECT_EQ(menu_first_label(g, target.audio()), "Remove marker m4");
  EXPECT_EQ(g.menu_time, secs(6));
  menu_add_or_remove_marker(g, target);
  EXPECT_EQ(target.track().markers.size(), 2u);
  EXPECT_EQ(target.track().markers[0].id, 5u);
  // Stale: id 0 in the label and nothing removed.
  area_context_menu(g, kView, target, at(350, 20, Grip::marker, 9));
  EXPECT_EQ(menu_first_label(g, target.audio()), "Remove marker m0");
  menu_add_or_remove_marker(g, target);
  EXPECT_EQ(target.track().markers.size(), 2u);
}

TEST(WaveformGestures, CopyAndPasteAutomation) {
  FakeTarget source;
  // The last point lies beyond the source's own 10 s. Copying does not filter it out, as the paste
  // of all three points onto the unanalysed track shows.
  source.points() = {{1, -3}, {6, 2}, {11, -9}};
  menu_copy_automation(source);
  // Onto a shorter file: points beyond its end go.
  FakeTarget shorter;
  shorter.track().sourceinfo->frames = 240'000;  // 5 s
  // FakeTargets do not share a clipboard, so the copied item is carried over by hand before the
  // paste.
  shorter.clip.item.set(source.clip.item.peek());
  menu_paste_automation(shorter);
  EXPECT_EQ(shorter.points(), (std::vector<AutomationPoint>{{1, -3}}));
  ASSERT_EQ(shorter.pushes.size(), 1u);
  EXPECT_EQ(shorter.pushes.back(), shorter.points());
  // An unanalysed track keeps them all.
  FakeTarget unanalysed;
  unanalysed.track().sourceinfo.reset();
  unanalysed.clip.item.set(source.clip.item.peek());
  menu_paste_automation(unanalysed);
  EXPECT_EQ(unanalysed.points().size(), 3u);
  // Anything else on the clipboard does nothing.
  FakeTarget other;
  // An equalizer is a valid clipboard item of another kind, so the paste must check the kind
  // before it edits or pushes.
  other.clip.copy_item(state::ClipboardItem{model::Equalizer{}});
  menu_paste_automation(other);
  EXPECT_EQ(other.writes, 0);
  EXPECT_TRUE(other.pushes.empty());
}

TEST(WaveformGestures, KeysArmSeekingAndHoverFollows) {
  FakeTarget target;
  GestureState g;
  // Alt alone selects insert and Alt with Shift selects remove. In both modes no read-out appears;
  // it shows once Ctrl is held.
  area_pointer_move(g, kView, target, with_alt(at(300, 20)));
  EXPECT_EQ(g.mod_mode, ModMode::insert);
  EXPECT_FALSE(g.hover);
  area_pointer_move(g, kView, target, with_alt(at(300, 20), true));
  EXPECT_EQ(g.mod_mode, ModMode::remove);
  window_keydown(g, false);
  EXPECT_FALSE(g.cmd_held);
  window_keydown(g, true);
  area_pointer_move(g, kView, target, at(300, 20));
  EXPECT_EQ(g.mod_mode, ModMode::seek);
  EXPECT_EQ(g.hover, (Hover{300, {"3s"}}));
  // Releasing some other key must leave seeking armed. Releasing Control or Meta clears it
  // together with the hover and the mode, without waiting for the pointer to move.
  window_keyup(g, "ShiftLeft");
  EXPECT_TRUE(g.cmd_held);
  window_keyup(g, "ControlLeft");
  EXPECT_FALSE(g.cmd_held);
  EXPECT_FALSE(g.hover);
  EXPECT_EQ(g.mod_mode, ModMode::none);
  window_keydown(g, true);
  window_keyup(g, "MetaRight");
  EXPECT_FALSE(g.cmd_held);
  // While dragging no read-out shows.
  window_keydown(g, true);
  // The drag is set directly instead of through a press, because only its presence matters: it
  // hides the read-out even with Ctrl held.
  g.drag = DragHandle{DragKind::TrimStart};
  area_pointer_move(g, kView, target, at(300, 20));
  EXPECT_FALSE(g.hover);
  area_leave(g);
  EXPECT_EQ(g.mod_mode, ModMode::none);
}

TEST(WaveformGestures, MouseMoveWithoutPositionIsIgnored) {
  FakeTarget target;
  GestureState g;
  area_mousedown(g, kView, target, at(500, 130, Grip::trim_start));
  // The press has started a real drag, so only the check for a position that is not a number keeps
  // this move from writing a trim start.
  window_mousemove(g, kView, target, std::nan(""), 0);
  EXPECT_EQ(target.writes, 0);
}

}  // namespace
}  // namespace qv::ui::windows::waveform::gesture_tests
