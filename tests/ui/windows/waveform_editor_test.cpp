// The waveform editor's markup and handlers on the headless page.
#include "ui/windows/waveform/waveform_editor.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/row_playback.h"
#include "runtime/asio.h"
#include "support/recording_control.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/windows/quiet_store.h"

namespace qv::ui::windows::waveform_editor_tests {
namespace {

using core::EventType;
using core::PointerEvent;
using model::Duration;

// Answers the component's playback questions with fixed values. Only track_is_playing reads
// changeable state, the plain bool `playing`; it is no signal, so setting it redraws nothing until
// something else, such as a store write, causes a render.
class FakePlayback final : public model::RowPlayback {
 public:
  bool cue_is_playing(std::string_view) const override { return false; }
  Duration cue_get_length_playing(std::string_view) const override { return {}; }
  Duration cue_get_elapsed(std::string_view) const override { return {}; }
  Duration cue_get_remaining(std::string_view) const override { return {}; }
  model::AnimationTiming cue_get_animation_timing(std::string_view) const override { return {}; }
  bool track_is_playing(std::string_view) const override { return playing; }
  bool track_is_finished(std::string_view) const override { return false; }
  Duration track_time_until_start(std::string_view) const override { return {}; }
  Duration track_elapsed(std::string_view) const override { return {}; }
  Duration track_remaining(std::string_view) const override { return {}; }
  // Returned whether or not `playing` is set. The playing test looks for both numbers in the
  // markup, as data-started-at and data-duration, so they must change together with its expected
  // texts.
  model::AnimationTiming track_timing(std::string_view) const override {
    return {1'700'000'000'000, 10'000};
  }
  bool project_tag_satisfies(std::string_view, bool) const override { return true; }
  bool track_marker_unresolved(std::string_view) const override { return false; }
  bool playing = false;
};

// A 10 s file with 1000 peaks, three points and two markers.
model::Project fixture() {
  model::Project p;
  model::Cue cue;
  cue.id = "c1";
  model::AudioTrack audio;
  audio.sourceinfo = model::AudioSourceInfo{};
  // 480,000 frames at 48,000 per second make 10 s. In a 1000 px view at zoom 1 a second is
  // therefore 100 px, and the x values expected in the tests below rest on that scale.
  audio.sourceinfo->frames = 480'000;
  audio.sourceinfo->samplerate = 48'000;
  audio.waveform = model::WaveformResult{};
  audio.waveform->peaks.assign(1000, 0.5f);
  // The trims lie at 100 and 900 px and the fades reach 1 s inward from them, to 200 and 800 px,
  // so the four handles have distinct known places.
  audio.start = Duration::from_seconds(1);
  audio.end = Duration::from_seconds(9);
  audio.fadein = Duration::from_seconds(1);
  audio.fadeout = Duration::from_seconds(1);
  // Seconds and dB. The gains cover the middle, the lower half and the upper half of the scale,
  // which have different dB per pixel.
  audio.envelope.points = {{2, 0}, {5, -6}, {8, 6}};
  // The ids are deliberately out of order in time-sorted terms: 12 comes first in the list, so the
  // first marker group found on the page is m12.
  audio.markers = {{.id = 12, .position = Duration::from_seconds(3)},
                   {.id = 3, .position = Duration::from_seconds(7)}};
  model::Track track;
  track.id = "t1";
  // Assigning copies the audio track, so its fields have to be filled in before this line; the
  // same holds for pushing the track and the cue below.
  track.kind = audio;
  cue.tracks.push_back(track);
  p.cues.push_back(cue);
  return p;
}

class WaveformEditor : public ::testing::Test {
 protected:
  // The project and the playback must be in place before the mount, because the first render reads
  // them. No size is sent here: a test starts with an unmeasured strip and calls resize() when it
  // needs a drawing.
  void SetUp() override {
    store = window_tests::quiet_store();
    store->project.set(fixture());
    scope = std::make_unique<core::Scope>();
    scope->provide<model::RowPlayback>(live);
    // The control and both signals go in as plain pointers to members of this fixture, and onseek
    // captures `this`, so the mounted tree must not outlive the fixture.
    root = renderer.mount(page,
                          waveform_editor(WaveformEditorProps{
                              .store = store,
                              .cue_id = "c1",
                              .track_id = "t1",
                              .control = &control,
                              .zoom = &zoom,
                              .scroll = &scroll,
                              .height = 140.0f,
                              .onseek = [this](double f) { seeks.push_back(f); },
                              .children = [] { return core::el("div").attr("class", "extra"); },
                          }),
                          scope.get());
    settle();
  }
  // Unmounts while the page, the signals, the control and the scope are still alive, since the
  // component holds pointers to them.
  void TearDown() override { root.reset(); }
  // Runs posted work and renders until things are quiet. A flush can lead to new work on the
  // executor, and that work to another render, so one round is not enough; five is a fixed bound,
  // not a test for idleness.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      // A context that has run out of work is stopped, and poll() would return at once without
      // running later handlers; restart() clears that state.
      io.restart();
      io.poll();
      renderer.flush();
    }
  }
  // Looked up anew on each call, so a node replaced by a render is not held on to. The strip must
  // be mounted, as the result is dereferenced unchecked.
  core::NodeId area() { return *page->query_one(".waveform-content"); }
  // The headless tests supply the size of the drawing area through this event. The height matters
  // too: 122 px leaves 54 px on either side of the middle between the 7 px margins, which gives
  // round gain positions.
  void resize(double w, double h) {
    page->fire(area(), EventType::resize, core::ResizeEvent{w, h});
    settle();
  }
  // The two bracketed texts keep a missing node and a missing attribute apart from an attribute
  // that is present, and let a failed check say which it was.
  std::string attr(std::string_view selector, std::string_view name) {
    auto node = page->query_one(selector);
    if (!node) return "<none>";
    return page->attribute(*node, name).value_or("<unset>");
  }
  // As the page's bridge sends it, to every installed listener.
  void window_message(const nlohmann::json& m) {
    // Tries channels 0 to 7 and skips closed ones, so a test need not know which channel the
    // component opened. A listener on a higher channel would hear nothing.
    for (std::size_t i = 0; i < 8; ++i) {
      if (page->channel_open(i)) page->send_on_channel(i, m);
    }
    settle();
  }
  // Local, page and client coordinates are all the same here, as if the area began at the page's
  // corner. Drag tests can thus use content positions directly as pageX and pageY.
  PointerEvent pointer(double x, double y) {
    PointerEvent p;
    p.local_x = x;
    p.local_y = y;
    p.page_x = x;
    p.page_y = y;
    p.client_x = x;
    p.client_y = y;
    return p;
  }
  // Reads the store's present value with peek(), which makes no subscription. Call it again after
  // a change instead of keeping the reference.
  const model::AudioTrack& audio() { return *store->project.peek().cues[0].tracks[0].audio(); }

  // Members are built in this order and destroyed in reverse: the renderer needs the context's
  // executor when it is constructed, and the root, declared last, goes before everything it uses.
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store;
  // Kept under its concrete type so that a test can set `playing`; the scope hands the same object
  // to the component as a RowPlayback.
  std::shared_ptr<FakePlayback> live = std::make_shared<FakePlayback>();
  state::testing::RecordingControl control;
  reactive::Signal<double> zoom{1.0};
  reactive::Signal<double> scroll{0.0};
  std::vector<double> seeks;
  std::unique_ptr<core::Scope> scope;
  std::unique_ptr<core::Root> root;
};

// Before the first resize the frame, its id and the children are already there, so the page has
// something to measure. The trim handle and the automation line wait for a size.
TEST_F(WaveformEditor, UnmeasuredShowsOnlyTheFrame) {
  EXPECT_EQ(attr(".waveform", "style"), "height: 140px; --fill: 0");
  EXPECT_EQ(attr(".waveform", "id"), "wf-scroll-t1");
  EXPECT_EQ(attr(".waveform", "data-started-at"), "<unset>");
  EXPECT_EQ(attr("path", "d"), "");
  EXPECT_FALSE(page->query_one("circle[data-grip=\"trim-start\"]"));
  EXPECT_FALSE(page->query_one("polyline"));
  EXPECT_EQ(page->query("g[data-grip=\"marker\"]").size(), 2u);  // with zero height
  EXPECT_TRUE(page->query_one(".wf-scrollbar-track"));
  EXPECT_FALSE(page->query_one(".wf-scrollbar-thumb"));
  EXPECT_TRUE(page->query_one(".waveform-content .extra"));
}

// SVG paints in document order, so a later element lies over an earlier one and receives the press
// where they overlap. Markers must come last to stay reachable above points, and points above the
// segments they join.
TEST_F(WaveformEditor, DrawsInOrder) {
  resize(1000, 122);
  EXPECT_EQ(attr("svg", "viewBox"), "0 0 1000 122");
  // The svg is only as wide as the view and sticks to its left edge while the wide div around it
  // scrolls; the viewBox follows the scroll position instead.
  EXPECT_EQ(attr("svg", "style"), "position: sticky; left: 0;");
  EXPECT_EQ(attr(".waveform-content div", "style"),
            "width: 1000px; min-width: 1000px; height: 100%; position: relative;");
  EXPECT_EQ(attr("clipPath", "id"), "wfclip-t1");
  // The trims at 1 s and 9 s give 100 and 900 px, hence a width of 800.
  EXPECT_EQ(attr("clipPath rect", "x"), "100");  // the trimmed region while not playing
  EXPECT_EQ(attr("clipPath rect", "width"), "800");
  // The svg's children: defs, outline, played outline, overlay, automation, markers.
  const auto svg = *page->query_one("svg");
  const std::string html = page->html(svg);
  const auto at = [&](std::string_view what) { return html.find(what); };
  EXPECT_LT(at("<defs>"), at("var(--placeholder-color)"));
  EXPECT_LT(at("var(--placeholder-color)"), at("url(#wfclip-t1)"));
  EXPECT_LT(at("url(#wfclip-t1)"), at("data-grip=\"trim-start\""));
  EXPECT_LT(at("data-grip=\"fade-out\""), at("stroke-dasharray=\"4 4\""));
  EXPECT_LT(at("stroke-dasharray=\"4 4\""), at("<polyline"));
  EXPECT_LT(at("<polyline"), at("data-grip=\"segment\""));
  EXPECT_LT(at("data-grip=\"segment\""), at("data-grip=\"point\""));
  EXPECT_LT(at("data-grip=\"point\""), at("data-grip=\"marker\""));
  // The outline is built for 1000 columns at half scale.
  EXPECT_EQ(attr("path", "d").substr(0, 4), "M 0,");
  // Handles: trim at the bottom, fades at the top.
  EXPECT_EQ(attr("circle[data-grip=\"trim-start\"]", "cx"), "100");
  // The handle's centre is kept 5 px inside the edge: 122 - 5 = 117 at the bottom for trims, 5 at
  // the top for fades. A trim and a fade at the same x thus stay apart.
  EXPECT_EQ(attr("circle[data-grip=\"trim-start\"]", "cy"), "117");
  EXPECT_EQ(attr("circle[data-grip=\"fade-in\"]", "cx"), "200");
  EXPECT_EQ(attr("circle[data-grip=\"fade-in\"]", "cy"), "5");
  EXPECT_EQ(attr("circle[data-grip=\"fade-out\"]", "cx"), "800");
  // The automation line from edge to edge through the points.
  EXPECT_EQ(attr("polyline", "points"), "0,61 200,61 500,71.8 800,34 1000,34");
  // Three points give four segments, because the flat runs before the first and after the last
  // point can be grabbed too. Segment 0 ends at the first point, 200 px.
  EXPECT_EQ(page->query("line[data-grip=\"segment\"]").size(), 4u);
  EXPECT_EQ(attr("line[data-grip=\"segment\"][data-index=\"0\"]", "x2"), "200");
  // A marker with id 12 shows "m12" in a 24 px box.
  const auto marker = *page->query_one("g[data-grip=\"marker\"]");
  EXPECT_EQ(page->text_content(marker), "m12");
  EXPECT_NE(page->html(marker).find("width=\"24\""), std::string::npos);
  EXPECT_EQ(attr("line[opacity=\"0.3\"]", "stroke-dasharray"), "4 4");
  // The drawing and the scrollbar, nothing else: no second drawing, and no
  // words but the marker labels.
  EXPECT_EQ(page->query(".waveform svg").size(), 1u);
  // Labels follow the order of the list, not that of the ids.
  EXPECT_EQ(page->text_content(*page->query_one(".waveform")), "m12m3");
}

// A single point at 5 s and +12 dB gives a flat line at the top margin, y = 7, with a segment on
// either side of it. With no points the line and its segments go, but the dashed line stays, as it
// doesn't depend on the envelope.
TEST_F(WaveformEditor, AutomationWithNoneOrOnePoint) {
  resize(1000, 122);
  store->project.update([](model::Project& p) {
    p.cues[0].tracks[0].audio()->envelope.points = {{5, 12}};
  });
  settle();
  EXPECT_EQ(attr("polyline", "points"), "0,7 500,7 1000,7");
  EXPECT_EQ(page->query("line[data-grip=\"segment\"]").size(), 2u);
  store->project.update(
      [](model::Project& p) { p.cues[0].tracks[0].audio()->envelope.points.clear(); });
  settle();
  EXPECT_FALSE(page->query_one("polyline"));
  EXPECT_TRUE(page->query("line[data-grip=\"segment\"]").empty());
  EXPECT_TRUE(page->query_one("line[opacity=\"0.3\"]"));
}

// Without source info there is no file length, so nothing placed by time can be drawn. The outline
// needs just the peaks, and the scrollbar just the zoom and the width.
TEST_F(WaveformEditor, WithoutAnalysisOnlyTheOutlineAndTheScrollbar) {
  resize(1000, 122);
  store->project.update([](model::Project& p) { p.cues[0].tracks[0].audio()->sourceinfo.reset(); });
  // At zoom 1 the content fits the view and there is no thumb to look for; at 2 it is 2000 px wide
  // in a 1000 px view.
  zoom.set(2);
  settle();
  EXPECT_NE(attr("path", "d"), "");
  EXPECT_FALSE(page->query_one("circle"));
  EXPECT_FALSE(page->query_one("polyline"));
  EXPECT_FALSE(page->query_one("line[opacity=\"0.3\"]"));
  EXPECT_FALSE(page->query_one("g[data-grip=\"marker\"]"));
  EXPECT_TRUE(page->query_one(".wf-scrollbar-thumb"));
}

// While playing, the strip leaves --fill out of its own style and carries the start time and the
// duration in data attributes instead, from which the page can work out the progress without a
// render per frame.
TEST_F(WaveformEditor, PlayingCarriesItsTimingForThePage) {
  resize(1000, 122);
  live->playing = true;
  store->project.update([](model::Project&) {});  // any write re-renders
  settle();
  EXPECT_EQ(attr(".waveform", "style"), "height: 140px; ");
  EXPECT_EQ(attr(".waveform", "data-started-at"), "1700000000000");
  EXPECT_EQ(attr(".waveform", "data-duration"), "10000");
  EXPECT_TRUE(page->query_one(".waveform.playing"));
  // No entry in the scheduler: the whole content.
  EXPECT_EQ(attr("clipPath rect", "x"), "0");
  EXPECT_EQ(attr("clipPath rect", "width"), "1000");
  // The fill moves by a share of the content width: a --fill of 0.5 would shift this rect by 500
  // px. With the variable unset the fallback 0 leaves it in place.
  EXPECT_EQ(attr("rect[fill=\"var(--playing-color)\"]", "style"),
            "transform: translateX(calc(var(--fill, 0) * 1000px));");
}

// The content at the view's middle stays there: 300 px at zoom 1 becomes 600 at zoom 2, less half
// the view gives a scroll of 300. The thumb is 600 * 600 / 1200 = 300 px wide and, at half of the
// 600 px scroll range, sits halfway along its 300 px of travel.
TEST_F(WaveformEditor, ZoomKeepsTheMiddleAndTheThumbFollows) {
  resize(600, 122);
  zoom.set(2);
  settle();
  EXPECT_EQ(scroll.peek(), 300);
  EXPECT_EQ(attr("svg", "viewBox"), "300 0 600 122");
  EXPECT_EQ(attr(".wf-scrollbar-thumb", "style"), "left: 150px; width: 300px;");
  zoom.set(1);
  settle();
  EXPECT_EQ(scroll.peek(), 0);
}

// The press goes to the grip, but moves and releases come as window messages, so a drag goes on
// when the pointer leaves the strip.
TEST_F(WaveformEditor, GripsDragThroughTheDrawingArea) {
  resize(1000, 122);
  // A press on the trim-start handle, then the window's moves.
  const auto handle = *page->query_one("circle[data-grip=\"trim-start\"]");
  const auto fired = page->fire(handle, EventType::mousedown, pointer(100, 117));
  // Preventing the default keeps the browser from starting a text selection or a drag of its own
  // on the press.
  EXPECT_TRUE(fired.default_prevented);
  settle();
  EXPECT_TRUE(page->query_one(".waveform.waveform-dragging"));
  // 250 of 1000 px in a 10 s file is 2.5 s.
  window_message({{"type", "mousemove"}, {"pageX", 250}, {"pageY", 100}});
  EXPECT_NEAR(audio().start.as_seconds_f64(), 2.5, 1e-6);
  window_message({{"type", "mousemove"}, {"pageY", 100}});  // no pageX: ignored
  EXPECT_NEAR(audio().start.as_seconds_f64(), 2.5, 1e-6);
  // Button 2 ends the drag as well; the move that follows must then leave the trim where it was.
  window_message({{"type", "mouseup"}, {"button", 2}});
  EXPECT_FALSE(page->query_one(".waveform.waveform-dragging"));
  window_message({{"type", "mousemove"}, {"pageX", 400}, {"pageY", 100}});
  EXPECT_NEAR(audio().start.as_seconds_f64(), 2.5, 1e-6);
  // Trims are written to the store without an automation command. Just the point drag below sends
  // one.
  EXPECT_TRUE(control.automations().empty());

  // A point drag shows its label and pushes the list.
  const auto point = *page->query_one("circle[data-grip=\"point\"][data-index=\"1\"]");
  page->fire(point, EventType::mousedown, pointer(500, 71.8));
  settle();
  // 9 px up from 71.8 is 62.8, which the scale alone reads as -1 dB. The expected gain is exactly
  // 0, so a point dragged this close to the 0 dB line is pulled onto it.
  window_message({{"type", "mousemove"}, {"pageX", 500}, {"pageY", 71.8 - 9}});
  ASSERT_FALSE(control.automations().empty());
  EXPECT_EQ(control.automations().back().track_id, "t1");
  EXPECT_FLOAT_EQ(audio().envelope.points[1].gain_db, 0.0f);
  EXPECT_NE(page->html().find("+0.0 dB"), std::string::npos);
  // No pageY: the pointer counts as at the page's top, the line's +12 dB.
  window_message({{"type", "mousemove"}, {"pageX", 500}});
  EXPECT_FLOAT_EQ(audio().envelope.points[1].gain_db, 12.0f);
  window_message({{"type", "mouseup"}, {"button", 0}});
}

// Whatever reaches the window's bridge, nothing but its own messages moves
// a drag, and nothing crashes.
TEST_F(WaveformEditor, OddWindowMessagesDoNothing) {
  resize(1000, 122);
  const auto handle = *page->query_one("circle[data-grip=\"trim-start\"]");
  // A drag is under way during the whole loop, so a message wrongly taken for a move shows as a
  // changed trim and one taken for a release as a lost class.
  page->fire(handle, EventType::mousedown, pointer(100, 117));
  settle();
  // Covers values that are no object, missing or mistyped "type" fields, a move with its position
  // as text, and key messages with a wrong type of code or ctrl.
  for (const auto& m :
       {nlohmann::json::array({"mousemove", 300}), nlohmann::json("mouseup"), nlohmann::json(7),
        nlohmann::json(nullptr), nlohmann::json::object(),
        nlohmann::json{{"pageX", 300}, {"pageY", 10}}, nlohmann::json{{"type", 3}, {"pageX", 300}},
        nlohmann::json{{"type", nullptr}}, nlohmann::json{{"type", "mousemove"}, {"pageX", "300"}},
        nlohmann::json{{"type", "keyup"}, {"code", 17}},
        nlohmann::json{{"type", "keydown"}, {"ctrl", "yes"}}}) {
    window_message(m);
    EXPECT_NEAR(audio().start.as_seconds_f64(), 1.0, 1e-6) << m.dump();
    EXPECT_TRUE(page->query_one(".waveform.waveform-dragging")) << m.dump();
    EXPECT_FALSE(page->query_one(".waveform.wf-mod-ctrl")) << m.dump();
  }
  // A proper move still works afterwards, 300 px being 3 s, so the odd messages neither ended the
  // drag nor removed the listener.
  window_message({{"type", "mousemove"}, {"pageX", 300}, {"pageY", 10}});
  EXPECT_NEAR(audio().start.as_seconds_f64(), 3.0, 1e-6);
}

// The strip's class names what a press would do: Ctrl seeks, Alt inserts a
// point, Alt+Shift removes one.
TEST_F(WaveformEditor, HoverClassFollowsTheModifiers) {
  resize(1000, 122);
  struct Case {
    bool ctrl_held;
    bool alt;
    bool shift;
    const char* cls;
  };
  // The class names don't match the keys: Alt alone gives wf-mod-meta, and Alt with Shift gives
  // wf-mod-alt. Ctrl wins over both.
  for (const Case& c : std::vector<Case>{{false, false, false, ""},
                                         {false, false, true, ""},
                                         {false, true, false, "wf-mod-meta"},
                                         {false, true, true, "wf-mod-alt"},
                                         {true, false, false, "wf-mod-ctrl"},
                                         {true, true, true, "wf-mod-ctrl"}}) {
    // Ctrl is learned from window key messages, Alt and Shift from the mouse event. The code is
    // ControlLeft in each case, so it is the ctrl flag that decides: with it false, Alt still
    // gives its own class.
    window_message({{"type", "keydown"}, {"code", "ControlLeft"}, {"ctrl", c.ctrl_held}});
    auto p = pointer(400, 50);
    p.modifiers.alt = c.alt;
    p.modifiers.shift = c.shift;
    page->fire(area(), EventType::mousemove, p);
    settle();
    // Gathers whatever classes are present, so that two shown at once fail the comparison as well.
    std::vector<std::string> shown;
    for (const char* cls : {"wf-mod-ctrl", "wf-mod-meta", "wf-mod-alt"}) {
      if (page->query_one(std::string(".waveform.") + cls)) shown.emplace_back(cls);
    }
    const auto expected = *c.cls ? std::vector<std::string>{c.cls} : std::vector<std::string>{};
    EXPECT_EQ(shown, expected) << c.ctrl_held << c.alt << c.shift;
    // Leaving the strip clears the class even though Ctrl may still be down.
    page->fire(area(), EventType::mouseleave, pointer(400, 50));
    settle();
    for (const char* cls : {"wf-mod-ctrl", "wf-mod-meta", "wf-mod-alt"}) {
      EXPECT_FALSE(page->query_one(std::string(".waveform.") + cls)) << cls;
    }
    // Releases Ctrl so that the next case doesn't inherit it.
    window_message({{"type", "keyup"}, {"code", "ControlLeft"}});
  }
}

// Positions and gains a file may hold: drawn clamped or at 0, never "nan";
// markers past the file's end draw past the content.
TEST_F(WaveformEditor, OddPositionsFromAFileDrawClampedOrAtZero) {
  resize(1000, 122);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  store->project.update([&](model::Project& p) {
    auto& a = *p.cues[0].tracks[0].audio();
    // Finite times are clamped to the file, so -1 s draws at 0 and 15 s at 1000. Times that are
    // not finite draw at 0, even +infinity, and gains that are not finite count as 0 dB instead of
    // going to the end of the scale.
    a.envelope.points = {{nan, 6}, {-1, nan}, {5, inf}, {15, -inf}, {inf, 0}};
    a.markers = {{.id = 1, .position = Duration::from_seconds(15)}};
  });
  settle();
  struct Case {
    int index;
    const char* cx;
    const char* cy;
  };
  // 122 px: +6 dB at 34, 0 dB at 61. A time that is no number draws at 0.
  for (const Case& c : std::vector<Case>{
           {0, "0", "34"}, {1, "0", "61"}, {2, "500", "61"}, {3, "1000", "61"}, {4, "0", "61"}}) {
    const std::string point =
        "circle[data-grip=\"point\"][data-index=\"" + std::to_string(c.index) + "\"]";
    EXPECT_EQ(attr(point, "cx"), c.cx) << c.index;
    EXPECT_EQ(attr(point, "cy"), c.cy) << c.index;
  }
  // Unlike a point, a marker at 15 s isn't clamped: it stands at 1500 px in a content 1000 px
  // wide.
  EXPECT_EQ(attr("g[data-grip=\"marker\"] line", "x1"), "1500");
  // Searches the whole page, so a class name or a text containing these letters would fail here
  // too.
  const std::string html = page->html();
  EXPECT_EQ(html.find("nan"), std::string::npos);
  EXPECT_EQ(html.find("inf"), std::string::npos);
}

// With Ctrl down, a move over the strip shows the time under the pointer, 5 s at 500 px, and a
// press seeks instead of editing.
TEST_F(WaveformEditor, CtrlShowsTheReadoutAndSeeks) {
  resize(1000, 122);
  window_message({{"type", "keydown"}, {"code", "ControlLeft"}, {"ctrl", true}});
  page->fire(area(), EventType::mousemove, pointer(500, 50));
  settle();
  EXPECT_TRUE(page->query_one(".waveform.wf-mod-ctrl"));
  EXPECT_NE(page->html().find("00:00:05"), std::string::npos);
  page->fire(area(), EventType::mousedown, pointer(500, 50));
  settle();
  // The callback gets a fraction, not seconds or pixels, and is called once for the press.
  EXPECT_EQ(seeks, (std::vector<double>{0.5}));
  // This message has no ctrl field, yet the release hides the class and the readout without a
  // further mouse move.
  window_message({{"type", "keyup"}, {"code", "ControlLeft"}});
  EXPECT_FALSE(page->query_one(".waveform.wf-mod-ctrl"));
  EXPECT_EQ(page->html().find("00:00:05"), std::string::npos);
}

TEST_F(WaveformEditor, ContextMenuLabels) {
  resize(1000, 122);
  auto labels = [&] {
    std::vector<std::string> out;
    for (auto n : page->query(".context-menu-item")) out.push_back(page->text_content(n));
    return out;
  };
  // 400 px is clear of both markers, at 300 and 700, so the menu offers to add one.
  page->fire(area(), EventType::contextmenu, pointer(400, 50));
  settle();
  EXPECT_EQ(labels(),
            (std::vector<std::string>{"Add marker", "Copy automation", "Paste automation"}));
  // The event is fired at the box inside the marker's group, so the handler has to find the marker
  // from a child element.
  const auto marker = *page->query_one("g[data-grip=\"marker\"] rect");
  page->fire(marker, EventType::contextmenu, pointer(300, 10));
  settle();
  // Three labels, not six: the second menu replaces the first.
  EXPECT_EQ(labels(),
            (std::vector<std::string>{"Remove marker m12", "Copy automation", "Paste automation"}));
}

TEST_F(WaveformEditor, WheelScrolls) {
  resize(1000, 122);
  zoom.set(2);
  settle();
  // Zooming in has moved the scroll to 500 to keep the middle, so it is put back to 0 for a round
  // result.
  scroll.set(0);
  settle();
  // Mode 1 counts in lines: 3 lines of 20 px scroll by 60.
  page->fire(area(), EventType::wheel, core::WheelEvent{0, 3, 1});
  settle();
  EXPECT_EQ(scroll.peek(), 60);
}

}  // namespace
}  // namespace qv::ui::windows::waveform_editor_tests
