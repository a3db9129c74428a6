// The pad view on the headless page: paging, one pad's states, the click's
// GO and the Ctrl-drag seek fed through the page's event channel.
#include "ui/windows/main/pad_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "timecode/clock.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/rows/row_fixture.h"
#include "ui/widgets/tooltip.h"
#include "ui/windows/main/cue_pad.h"

namespace qv::ui::windows {
namespace {

using core::EventType;
using core::NodeId;
using core::PointerEvent;
using model::Duration;
using nlohmann::json;

// Pad view behaviour is checked without a browser, on a page object that holds the nodes and lets
// a test fire events. Presses, clicks and measurements are fired at a pad's node, while keys,
// mouse moves and mouse releases arrive as JSON on the page's channel, and a seek needs both
// routes. After each step the test flushes, so that handlers and renders have run before it looks
// at attributes. GOs end in control_, whose callback logs them in played_ together with the
// selection of that moment. The paging arithmetic is tested apart, as a plain function.
struct PadPlayed {
  std::size_t index;
  double position;
  std::size_t selected_then;  // the selection when the GO reached the show
  bool operator==(const PadPlayed&) const = default;
};

// Page and client coordinates agree, as they do on a page that is not scrolled.
PointerEvent at(double page_x) {
  PointerEvent e;
  e.page_x = page_x;
  e.client_x = page_x;
  return e;
}

class PadViewTest : public rows::testing::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    // Each GO with the selection of that moment.
    control_.on_call = [this](const state::testing::RecordingControl::Call& call) {
      // Calls of another kind are passed over, so played_ holds plays alone.
      if (const auto* play = std::get_if<state::testing::RecordingControl::Play>(&call))
        played_.push_back({play->index, play->position, store_->selected_cue.peek()});
    };
    window_.provide<model::RowPlayback>(playback_);
    window_.provide(tooltip_);
    links_ = std::make_shared<const PadViewLinks>(PadViewLinks{
        .store = store_,
        .go_links =
            [this] {
              state::GoLinks links(control_, *playback_, clocks_);
              // Time comes from now_, which moves only when a test changes it. That makes the
              // minimum interval between GOs exact to test.
              links.now = [this] { return now_; };
              return links;
            },
        .ui = ui_.get_executor(),
    });
  }
  void TearDown() override {
    // The view goes before the base fixture takes down what the view was mounted on.
    root_.reset();
    RowStoreTest::TearDown();
  }

  // Cues c0 .. c{n-1}, numbered from 1, each 100 s long (a control track
  // after a 100 s delay); the first `grouped` in group "g".
  void make_cues(std::size_t n, std::size_t grouped = 0) {
    store_->project.update([&](model::Project& p) {
      p.groups = {model::Group{"g", "Group", 3}};
      // Ids start again at c0 on each call, so a second call replaces the list instead of growing
      // it. make_cues(20, 3) puts c0 to c2 in "g" and leaves c3 to c19 without a group.
      p.cues.clear();
      for (std::size_t i = 0; i < n; ++i) {
        model::Cue c = cue("c" + std::to_string(i), i < grouped ? "g" : "");
        c.number = static_cast<std::uint32_t>(i + 1);
        model::Track t = track("t" + std::to_string(i), model::ControlTrack{});
        t.delay = Duration::from_seconds(100);
        c.tracks = {t};
        p.cues.push_back(c);
      }
    });
  }
  void mount_view() {
    root_ = renderer_.mount(page_, pad_view(PadViewProps{links_}), &window_);
    flush();
  }
  void show_pad(CuePadProps props) {
    // The caller's links are overwritten, so a test gives only the state it cares about. The first
    // call mounts; later ones render into the same root, so each state is reached from the one
    // before it, as in a live window.
    props.links = links_;
    if (root_) {
      root_->render(cue_pad(std::move(props)));
    } else {
      root_ = renderer_.mount(page_, cue_pad(std::move(props)), &window_);
    }
    flush();
  }
  void flush() {
    // Settled work can ask for another render and a render can queue more work, so the two
    // alternate. The last flush draws what the final settle changed.
    for (int i = 0; i < 3; ++i) {
      renderer_.flush();
      settle();
    }
    renderer_.flush();
  }
  // The pad view's event channel is the only one the page holds.
  void send(json message) {
    // A failed assertion here leaves send() but not the test that called it.
    ASSERT_TRUE(page_->send_on_channel(0, std::move(message)));
    flush();
  }
  std::vector<NodeId> pads() const { return page_->query(".pad-grid .pad"); }
  std::vector<NodeId> live_pads() const {
    std::vector<NodeId> out;
    for (NodeId n : pads()) {
      // Cells without a cue are drawn too, and their class is exactly this text. Positions in the
      // result therefore count cues on the page, not cells.
      if (cls(n) != "pad empty") out.push_back(n);
    }
    return out;
  }
  std::string cls(NodeId n) const { return page_->attribute(n, "class").value_or("<none>"); }
  std::string attr(NodeId n, const char* name) const {
    return page_->attribute(n, name).value_or("<none>");
  }
  std::string text(const std::string& selector) const {
    auto n = page_->query_one(selector);
    return n ? page_->text_content(*n) : "<none>";
  }
  std::string label() const { return text(".pad-pager .label"); }
  std::vector<NodeId> pager_buttons() const { return page_->query(".pad-pager button"); }
  // The attribute's presence counts, whatever its value.
  bool disabled(NodeId button) const { return page_->attribute(button, "disabled").has_value(); }

  core::Scope window_;
  std::shared_ptr<widgets::TooltipStore> tooltip_ = std::make_shared<widgets::TooltipStore>();
  core::Renderer renderer_{ui_.get_executor()};
  std::shared_ptr<core::HeadlessPage> page_ = std::make_shared<core::HeadlessPage>();
  std::unique_ptr<core::Root> root_;
  state::testing::RecordingControl control_;  // a held GO waits, as a slow start would
  std::vector<PadPlayed> played_;
  timecode::ClockRegistry clocks_;
  // Read once when the fixture is made and then still, so two GOs without a change in between are
  // zero milliseconds apart.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  std::shared_ptr<const PadViewLinks> links_;
};

TEST(PadPageLayout, PagesOfSixteenFromTheActiveGroup) {
  struct Case {
    std::size_t cues;
    std::size_t grouped;  // the first ones are in group "g"
    std::string group;
    std::size_t stored;
    std::size_t first, count, page, pages;
  };
  // A page beyond the end falls back to the last one: 20 cues make two pages, so stored 5 shows
  // page 1, which starts at 16 and holds 4. With 33 cues page 2 starts at 32 and holds 1. An empty
  // list still counts as one page, and the three cues of "g" bring stored 1 down to 0.
  for (const Case& c : {
           Case{0, 0, "", 0, 0, 0, 0, 1},
           Case{0, 0, "", 3, 0, 0, 0, 1},
           Case{16, 0, "", 0, 0, 16, 0, 1},
           Case{17, 0, "", 1, 16, 1, 1, 2},
           Case{20, 0, "", 5, 16, 4, 1, 2},
           Case{20, 3, "g", 1, 0, 3, 0, 1},
           Case{20, 3, "G", 0, 0, 0, 0, 1},  // exact match only
           Case{33, 0, "", 2, 32, 1, 2, 3},
       }) {
    std::vector<model::Cue> cues(c.cues);
    for (std::size_t i = 0; i < c.grouped; ++i) cues[i].group = "g";
    const PadPage page = pad_page_layout(cues, c.group, c.stored);
    std::vector<std::size_t> expected;
    // Positions refer to the whole cue list, not to the group. They run on without gaps here
    // because the grouped cues come first.
    for (std::size_t i = 0; i < c.count; ++i) expected.push_back(c.first + i);
    EXPECT_EQ(page, (PadPage{expected, c.page, c.pages})) << c.cues << " " << c.stored;
  }
}

TEST_F(PadViewTest, AlwaysSixteenCellsAndAPagerCountingFromThePageShown) {
  struct Case {
    std::size_t cues;
    std::size_t stored;
    std::size_t pads;
    std::string label;
    bool left_disabled, right_disabled;
  };
  make_cues(0);
  // Mounted once, while still empty; the cases below change the store and the view has to follow.
  mount_view();
  for (const Case& c : {Case{0, 0, 0, "1 / 1", true, true}, Case{16, 0, 16, "1 / 1", true, true},
                        Case{17, 0, 16, "1 / 2", true, false}, Case{17, 1, 1, "2 / 2", false, true},
                        Case{20, 5, 4, "2 / 2", false, true}}) {
    make_cues(c.cues);
    store_->pad_page.set(c.stored);
    flush();
    ASSERT_EQ(pads().size(), 16u) << c.cues;
    EXPECT_EQ(live_pads().size(), c.pads) << c.cues;
    for (std::size_t i = c.pads; i < 16; ++i) {
      EXPECT_EQ(cls(pads()[i]), "pad empty");
      // An empty cell has no content and no listeners, so a click or press on it reaches no cue.
      EXPECT_EQ(page_->html(pads()[i]), "<div class=\"pad empty\"></div>");
      EXPECT_TRUE(page_->listened(pads()[i]).empty());
    }
    EXPECT_EQ(label(), c.label) << c.cues;
    ASSERT_EQ(pager_buttons().size(), 2u);
    EXPECT_EQ(disabled(pager_buttons()[0]), c.left_disabled) << c.cues;
    EXPECT_EQ(disabled(pager_buttons()[1]), c.right_disabled) << c.cues;
  }
  EXPECT_TRUE(page_->query_one(".pad-view.content-no-scroll .pad-grid"));
  EXPECT_TRUE(page_->query_one(".pad-view .pad-pager.horizontal.center"));

  // Stored 5 of two pages: the left button stores 0, the stored value is
  // never corrected on its own.
  EXPECT_EQ(store_->pad_page.peek(), 5u);
  // The step is taken from the page shown, so left gives 1 - 1 = 0. Counted from the stored 5 it
  // would give 4, which still shows the last page, and the button would seem dead.
  page_->fire(pager_buttons()[0], EventType::click, PointerEvent{});
  flush();
  EXPECT_EQ(store_->pad_page.peek(), 0u);
  EXPECT_EQ(label(), "1 / 2");
  page_->fire(pager_buttons()[1], EventType::click, PointerEvent{});
  flush();
  EXPECT_EQ(store_->pad_page.peek(), 1u);
  // The second page starts at index 16, the cue numbered 17, padded to three digits.
  EXPECT_EQ(text(".pad-grid .pad .number"), "017");
}

TEST_F(PadViewTest, AGroupRepagesFromItsOwnCountAndAllBringsTheRestBack) {
  make_cues(20, 3);
  store_->pad_page.set(1);
  mount_view();
  EXPECT_EQ(label(), "2 / 2");
  // The three cues of the group fit on one page, so page 0 is shown although 1 is still stored.
  // Because the stored value is left alone, clearing the group below leads back to the second
  // page.
  store_->active_group.set("g");
  flush();
  EXPECT_EQ(label(), "1 / 1");
  ASSERT_EQ(live_pads().size(), 3u);
  EXPECT_EQ(page_->text_content(page_->query(".pad-grid .pad .number")[2]), "003");
  store_->active_group.set("");
  flush();
  EXPECT_EQ(label(), "2 / 2");
  EXPECT_EQ(live_pads().size(), 4u);
}

TEST_F(PadViewTest, OnePadInEachState) {
  struct Case {
    std::string name;
    bool playing, finished, seeking, cmd_held;
    std::string cls, style, started_at, duration, elapsed, remaining;
    std::string times_from = "<none>";
  };
  make_cues(1);
  // Times follow from the 100 s length. Playing at 30 s leaves 70 s, shown as -00:01:10; a seek at
  // 0.25 stands at 25 s and leaves 75 s. An idle pad shows its whole length without the minus. A
  // playing pad carries its start and duration as data in place of a fill, and a seek on that pad
  // takes precedence: the data goes and the fill is the seek's.
  for (const Case& c : {
           Case{"idle", false, false, false, false, "pad    ", "--fill: 0", "<none>", "<none>", "",
                "00:01:40"},
           Case{"playing", true, false, false, false, "pad playing   ", "", "1000", "100000",
                "00:00:30", "-00:01:10", "1000"},
           Case{"finished", false, true, false, false, "pad  finished  ", "--fill: 0", "<none>",
                "<none>", "", "00:01:40"},
           Case{"seeking", false, false, true, true, "pad playing  seeking ", "--fill: 0.25",
                "<none>", "<none>", "00:00:25", "-00:01:15"},
           Case{"seeking a playing cue", true, false, true, true, "pad playing  seeking ",
                "--fill: 0.25", "<none>", "<none>", "00:00:25", "-00:01:15"},
           Case{"ctrl held", false, false, false, true, "pad    seek-ready", "--fill: 0", "<none>",
                "<none>", "", "00:01:40"},
       }) {
    // The same cue is changed from case to case, so what one state drew must be gone in the next.
    store_->project.update([&](model::Project& p) { p.cues[0].finished = c.finished; });
    if (c.playing) {
      play_cue("c0", Duration::from_seconds(100), Duration::from_seconds(30));
    } else {
      stop_cue("c0");
    }
    show_pad(CuePadProps{.index = 0,
                         .cmd_held = c.cmd_held,
                         .seeking = c.seeking,
                         .seek_fraction = c.seeking ? 0.25 : 0.0});
    auto pad = page_->query_one(".pad");
    ASSERT_TRUE(pad) << c.name;
    EXPECT_EQ(cls(*pad), c.cls) << c.name;
    EXPECT_EQ(attr(*pad, "style"), c.style) << c.name;
    EXPECT_EQ(attr(*pad, "data-started-at"), c.started_at) << c.name;
    EXPECT_EQ(attr(*pad, "data-duration"), c.duration) << c.name;
    EXPECT_EQ(attr(*pad, "data-times-from"), c.times_from) << c.name;
    EXPECT_EQ(text(".pad .pad-times .elapsed"), c.elapsed) << c.name;
    EXPECT_EQ(text(".pad .pad-times .remaining"), c.remaining) << c.name;
    // The marker belongs to the seek: with Ctrl merely held and no pointer over the pad there is
    // none.
    if (c.seeking) {
      EXPECT_EQ(attr(*page_->query_one(".pad .seek-time-bar"), "style"), "left: 25%;");
      EXPECT_EQ(text(".pad .seek-time-bar span"), "00:00:25");
    } else {
      EXPECT_FALSE(page_->query_one(".pad .seek-time-bar")) << c.name;
    }
  }
}

TEST_F(PadViewTest, NumberBadgeAndName) {
  struct Case {
    std::uint32_t number;
    std::string group;
    std::string number_text, badge;
  };
  make_cues(1);
  // Numbers are padded to at least three digits and longer ones stay whole. The colour class comes
  // from the group's colour, 3 in make_cues. A cue whose group is not in the project gets the same
  // badge as one without a group.
  for (const Case& c : {Case{5, "", "005", "group-badge none"},
                        Case{1234, "g", "1234", "group-badge group-color-3"},
                        Case{7, "gone", "007", "group-badge none"}}) {
    store_->project.update([&](model::Project& p) {
      p.cues[0].number = c.number;
      p.cues[0].group = c.group;
      p.cues[0].name = "<b>Intro</b>";
    });
    show_pad(CuePadProps{.index = 0});
    EXPECT_EQ(text(".pad .pad-title.horizontal .label.number"), c.number_text);
    EXPECT_EQ(cls(*page_->query_one(".pad .pad-title .group-badge")), c.badge);
    EXPECT_EQ(text(".pad .pad-title .label.fill.pad-name"), "<b>Intro</b>");
  }
  // The name was drawn as text; had it been taken as markup, there would be a b element.
  EXPECT_TRUE(page_->query("b").empty());
}

TEST_F(PadViewTest, AStaleIndexDrawsNothing) {
  make_cues(1);
  // One cue exists, so index 4 lies past the end, as it can when cues are removed while a pad for
  // them is still asked for.
  show_pad(CuePadProps{.index = 4});
  EXPECT_FALSE(page_->query_one(".pad"));
  EXPECT_EQ(page_->html(), "");
}

TEST_F(PadViewTest, CtrlHoverShowsTheMarkerUnlessTheCueHasNoLength) {
  make_cues(1);
  // Collects each left edge and width the pad reports, in order, which shows how often it measured
  // as well as what it found.
  std::vector<std::vector<double>> geometry;
  auto props = [&](bool cmd) {
    return CuePadProps{
        .index = 0, .cmd_held = cmd, .onseekresize = [&geometry](double left, double width) {
          geometry.push_back({left, width});
        }};
  };
  show_pad(props(true));
  auto pad = *page_->query_one(".pad");
  // Nothing measured yet: no marker.
  page_->fire(pad, EventType::mousemove, at(150));
  flush();
  EXPECT_FALSE(page_->query_one(".seek-time-bar"));
  // Mount measures the rectangle, a resize the border-box width only.
  page_->set_rect(pad, core::Rect{100, 10, 200, 80});
  page_->fire(pad, EventType::mounted);
  flush();
  // The left edge of 100 is kept from the mount and only the width is replaced.
  page_->fire(pad, EventType::resize, core::ResizeEvent{400, 80});
  flush();
  // The page answered the first measuring with an empty rectangle.
  EXPECT_EQ(geometry, (std::vector<std::vector<double>>{{0, 0}, {100, 200}, {100, 400}}));
  // (200 - 100) / 400 = 0.25, which is 25 s of the cue's 100 s. With the width from before the
  // resize it would be 0.5.
  page_->fire(pad, EventType::mousemove, at(200));
  flush();
  EXPECT_EQ(attr(*page_->query_one(".pad .seek-time-bar"), "style"), "left: 25%;");
  EXPECT_EQ(text(".pad .seek-time-bar span"), "00:00:25");
  page_->fire(pad, EventType::mouseleave, at(0));
  flush();
  EXPECT_FALSE(page_->query_one(".seek-time-bar"));
  // A failed measurement changes nothing.
  page_->set_rect(pad, std::unexpected(core::PageError::no_element));
  page_->fire(pad, EventType::mounted);
  flush();
  // The failed measurement was not reported, so the earlier three entries stand.
  EXPECT_EQ(geometry.size(), 3u);

  // Zero length: never a marker.
  store_->project.update([](model::Project& p) { p.cues[0].tracks.clear(); });
  page_->fire(pad, EventType::mousemove, at(200));
  flush();
  EXPECT_FALSE(page_->query_one(".seek-time-bar"));
  show_pad(CuePadProps{.index = 0, .cmd_held = true, .seeking = true, .seek_fraction = 0.5});
  EXPECT_FALSE(page_->query_one(".seek-time-bar"));
}

TEST_F(PadViewTest, AClickSelectsThenPlaysFromTheStartWithoutMovingOn) {
  make_cues(3);
  // With this setting on, a GO could move the selection to the next cue; a click on a pad must
  // leave it on the cue clicked.
  store_->settings.update([](project::Settings& s) { s.select_next_cue_on_play = true; });
  mount_view();
  page_->fire(live_pads()[1], EventType::click, PointerEvent{});
  // The selection changes inside the click handler, without a flush, so the GO already sees it.
  // The log entry below proves this with its last 1.
  EXPECT_EQ(store_->selected_cue.peek(), 1u);  // before the GO ran
  run_until([&] { return !played_.empty(); });
  flush();
  EXPECT_EQ(played_, (std::vector<PadPlayed>{{1, 0.0, 1}}));
  EXPECT_EQ(store_->selected_cue.peek(), 1u);

  // With Ctrl held at render time a click does nothing.
  send({{"type", "keydown"}, {"code", "ControlLeft"}, {"ctrl", true}});
  EXPECT_EQ(cls(live_pads()[2]), "pad    seek-ready");
  // Five seconds later, so that the interval since the last GO cannot be what stops this click.
  now_ += std::chrono::seconds(5);
  page_->fire(live_pads()[2], EventType::click, PointerEvent{});
  flush();
  EXPECT_EQ(store_->selected_cue.peek(), 1u);
  EXPECT_EQ(played_.size(), 1u);
}

TEST_F(PadViewTest, CtrlDragPlaysFromTheReleaseAndShowsItUntilTheGoEnds) {
  make_cues(2);
  store_->selected_cue.set(0);
  mount_view();
  const NodeId pad = live_pads()[1];
  page_->set_rect(pad, core::Rect{100, 10, 200, 80});
  // The mount event makes the pad read the rectangle set just before it. Without a width, pointer
  // positions could not be turned into fractions.
  page_->fire(pad, EventType::mounted);
  flush();

  send({{"type", "keydown"}, {"code", "ControlLeft"}, {"ctrl", true}});
  // (120 - 100) / 200 = 0.1. The press is fired at the pad, while the moves that follow come
  // through the channel and carry page coordinates.
  page_->fire(pad, EventType::mousedown, at(120));  // 10 %
  flush();
  EXPECT_EQ(cls(pad), "pad playing  seeking ");
  EXPECT_EQ(attr(pad, "style"), "--fill: 0.1");
  // Bad moves change nothing.
  send({{"type", "mousemove"}, {"pageX", "260"}, {"pageY", 0}});
  send({{"type", "mousemove"}, {"pageY", 0}});
  ASSERT_TRUE(page_->send_on_channel(0, json("not an object")));
  flush();
  EXPECT_EQ(attr(pad, "style"), "--fill: 0.1");
  send({{"type", "mousemove"}, {"pageX", 260}, {"pageY", 0}});  // 80 %
  EXPECT_EQ(attr(pad, "style"), "--fill: 0.8");

  // Set before the release, because the GO starts there and would otherwise be over before the pad
  // could be looked at.
  control_.hold_plays = true;
  send({{"type", "mouseup"}, {"button", 0}});
  run_until([&] { return !played_.empty(); });
  flush();
  // The selection logged with the GO is still 0: unlike a click, a drag does not select its cue.
  EXPECT_EQ(played_, (std::vector<PadPlayed>{{1, 0.8, 0}}));
  // The GO has not finished: the pad still shows the chosen position (and
  // the cue counts as played).
  EXPECT_EQ(cls(pad), "pad playing finished seeking ");
  EXPECT_EQ(attr(pad, "style"), "--fill: 0.8");
  // 0.8 of 100 s is 80 s, leaving 20 s.
  EXPECT_EQ(text(".pad.seeking .elapsed"), "00:01:20");
  EXPECT_EQ(text(".pad.seeking .remaining"), "-00:00:20");
  // Later moves no longer seek.
  send({{"type", "mousemove"}, {"pageX", 120}, {"pageY", 0}});
  EXPECT_EQ(attr(pad, "style"), "--fill: 0.8");

  control_.release();
  flush();
  // The end of the GO clears the pending seek. Ctrl was not let go, so the pad is ready for
  // another one.
  EXPECT_EQ(cls(pad), "pad  finished  seek-ready");
  EXPECT_EQ(attr(pad, "style"), "--fill: 0");
  EXPECT_EQ(store_->selected_cue.peek(), 0u);
}

TEST_F(PadViewTest, ReleasingCtrlBeforeTheMouseCancelsTheSeek) {
  make_cues(1);
  mount_view();
  const NodeId pad = live_pads()[0];
  // Never measured: a press still starts a seek, at fraction 0.
  send({{"type", "keydown"}, {"code", "ControlRight"}, {"ctrl", true}});
  page_->fire(pad, EventType::mousedown, at(150));
  flush();
  EXPECT_EQ(attr(pad, "style"), "--fill: 0");
  EXPECT_EQ(cls(pad), "pad playing  seeking ");
  // With no width measured, the fraction stays 0 wherever the pointer goes.
  send({{"type", "mousemove"}, {"pageX", 260}, {"pageY", 0}});
  EXPECT_EQ(attr(pad, "style"), "--fill: 0");
  for (const char* code : {"ShiftLeft", "MetaRight"}) {
    // These messages carry no ctrl field, and neither code is the one pressed above. After the two
    // of them the pad is plain again, so both the seek and the held state have ended.
    send({{"type", "keyup"}, {"code", code}});
  }
  EXPECT_EQ(cls(pad), "pad    ");
  // The seek is already gone, so this release has nothing to start.
  send({{"type", "mouseup"}, {"button", 0}});
  // The click of that press comes after Ctrl was let go: still no GO.
  page_->fire(pad, EventType::click, PointerEvent{});
  flush();
  EXPECT_TRUE(played_.empty());
  EXPECT_EQ(store_->selected_cue.peek(), 0u);
  // Without Ctrl a press starts no seek, and its click plays from the start.
  page_->fire(pad, EventType::mousedown, at(150));
  send({{"type", "mouseup"}, {"button", 0}});
  EXPECT_EQ(cls(pad), "pad    ");
  page_->fire(pad, EventType::click, PointerEvent{});
  run_until([&] { return !played_.empty(); });
  // The same press, release and click now play from 0, so it was the cancelled seek that swallowed
  // the earlier click.
  EXPECT_EQ(played_, (std::vector<PadPlayed>{{0, 0.0, 0}}));
}

TEST_F(PadViewTest, ARefusedGoPlaysNothingAndClearsThePendingSeek) {
  make_cues(1);
  mount_view();
  const NodeId pad = live_pads()[0];
  page_->set_rect(pad, core::Rect{0, 0, 100, 50});
  page_->fire(pad, EventType::mounted);
  flush();
  // Within the minimum interval of the last GO: the guard drops it.
  store_->settings.update([](project::Settings& s) { s.play_cue_min_interval_ms = 500; });
  store_->last_play_time.set(now_);
  send({{"type", "keydown"}, {"code", "ControlLeft"}, {"ctrl", true}});
  page_->fire(pad, EventType::mousedown, at(50));
  send({{"type", "mouseup"}, {"button", 0}});
  flush();
  EXPECT_TRUE(played_.empty());
  // Nothing is left of the seek at 0.5, and the cue does not count as finished because no GO ran.
  // The refusal is silent too: no notification is added.
  EXPECT_EQ(cls(pad), "pad    seek-ready");
  EXPECT_TRUE(store_->notifications.peek().empty());
}

TEST_F(PadViewTest, UnmountingRemovesThePageListeners) {
  make_cues(1);
  mount_view();
  root_.reset();
  const auto& scripts = page_->scripts();
  // Taking down the view is the last thing that reached the page, so its script is at the end of
  // the list.
  ASSERT_FALSE(scripts.empty());
  EXPECT_NE(scripts.back().text.find("removeEventListener"), std::string::npos);
}

}  // namespace
}  // namespace qv::ui::windows
