// Rows drawn into the headless page: cells per list type, play, stop and
// seek states, Cmd-hover, menus, status icons with the tooltip, settings
// rows, and the play-only markup the browser remote draws too.
#include "ui/rows/cue_row.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "reactive/item_store.h"
#include "row_fixture.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/rows/cue_items.h"
#include "ui/rows/error_icon.h"
#include "ui/rows/settings_items.h"
#include "ui/widgets/tooltip.h"

namespace qv::ui::rows {
namespace {

using model::Duration;

using core::EventType;
using core::HeadlessPage;
using core::NodeId;
using core::PageEvent;
using core::PointerEvent;
using testing::RowStoreTest;

// What a row reported through its callbacks.
struct Reports {
  // Log of the callbacks in the order they ran, so one comparison checks both which callback fired
  // and when. onseekresize is the one that leaves no entry here, which keeps layout events out of
  // the expected click sequences.
  std::vector<std::string> calls;
  // Triples from two sources in one list: {left, width, x} from onseekstart and {left, width,
  // height} from onseekresize. Nothing marks the source, so a test has to tell them apart by
  // position.
  std::vector<std::vector<double>> geometry;
};

// The closures hold `r` by reference, so it must outlive every event fired into the row. The item
// stays unset; a Cue row shown with these props as they are is drawn as the header.
template <class T>
CueRowProps<T> props_with(Reports& r, CueListType type) {
  CueRowProps<T> p;
  p.list_type = type;
  p.onclick = [&r](const PageEvent&) { r.calls.push_back("click"); };
  p.onremove = [&r](const PageEvent&) { r.calls.push_back("remove"); };
  p.onedit = [&r](const PageEvent&) { r.calls.push_back("edit"); };
  p.onplay = [&r](const PageEvent&) { r.calls.push_back("play"); };
  p.ondrag = [&r](const PageEvent&) { r.calls.push_back("drag"); };
  // The state is logged as its enum number, so reordering CueRowAnimationState changes the
  // expected text; ShiftDown gives "enter 2".
  p.onenter = [&r](const PageEvent&, CueRowAnimationState s) {
    r.calls.push_back("enter " + std::to_string(static_cast<int>(s)));
  };
  p.onseekstart = [&r](double left, double width, double x) {
    r.calls.push_back("seekstart");
    r.geometry.push_back({left, width, x});
  };
  p.onseekresize = [&r](double left, double width, double height) {
    r.geometry.push_back({left, width, height});
  };
  p.oncopy = [&r] { r.calls.push_back("copy"); };
  p.onpaste = [&r] { r.calls.push_back("paste"); };
  // An empty id still leaves the trailing space: choosing "None" in the group menu logs "group ".
  p.on_set_group = [&r](const std::string& id) { r.calls.push_back("group " + id); };
  return p;
}

// The x goes into both page and client coordinates, as on a page that is not scrolled. The y is
// set as client_y alone, so a menu drawn at top 12.5px took it from there.
PointerEvent at(double page_x, double client_y = 5) {
  PointerEvent e;
  e.page_x = page_x;
  e.client_x = page_x;
  e.client_y = client_y;
  return e;
}

class CueRowTest : public RowStoreTest {
 protected:
  // Both services go into window_ before the first mount, which takes window_ as the scope in
  // which rows look them up.
  void SetUp() override {
    RowStoreTest::SetUp();
    window_.provide<model::RowPlayback>(playback_);
    window_.provide(tooltip_);
  }
  // The row is unmounted first, while the stores of the base fixture that it reads still exist.
  void TearDown() override {
    root_.reset();
    RowStoreTest::TearDown();
  }

  template <class T, class Store>
  void show(CueRowProps<T, Store> props) {
    // The first call mounts; later ones render into the same root, so the row keeps its internal
    // state and is patched. A test that needs a fresh row resets root_ before calling show().
    if (root_) {
      root_->render(cue_row<T, Store>(std::move(props)));
    } else {
      root_ = renderer_.mount(page_, cue_row<T, Store>(std::move(props)), &window_);
    }
    flush();
  }
  // Renders, then lets the row's tasks run and renders what they wrote.
  void flush() {
    renderer_.flush();
    settle();
    renderer_.flush();
  }
  // Throws if no row is drawn, so tests that draw a row call it only after show().
  NodeId row() const { return page_->query_one(".cue-row").value(); }
  // "?" stands for a missing attribute, which keeps it apart from one that is present but empty.
  // Expecting "" therefore also checks that the attribute is there.
  std::string cls() const { return page_->attribute(row(), "class").value_or("?"); }
  std::string attr(const char* name) const { return page_->attribute(row(), name).value_or("?"); }
  std::string cell(const char* selector) const {
    auto n = page_->query_one(selector);
    return n ? page_->text_content(*n) : "<none>";
  }
  bool has(const char* selector) const { return page_->query_one(selector).has_value(); }
  void fire(const char* selector, EventType type, core::EventDetail d = {}) {
    auto n = page_->query_one(selector);
    // ASSERT leaves only this helper, not the calling test: a missing element is recorded as a
    // failure and the test runs on.
    ASSERT_TRUE(n) << selector;
    page_->fire(*n, type, std::move(d));
    // Each event is drawn before the next line runs, so checks and further events see its result.
    flush();
  }

  // A Main row of cue `i` of cues_.
  CueRowProps<model::Cue> cue_props(std::size_t i, CueListType type = CueListType::Main) {
    auto p = props_with<model::Cue>(reports_, type);
    // The row gets the live store of the cue, not a copy of its values. A later change to cues_
    // thus reaches a drawn row after flush(), without another show().
    p.item = items_.at(i);
    p.index = i;
    return p;
  }
  // One stopped cue "c1", 40 s long (a control track after a 40 s delay).
  void one_cue(std::string name = "Intro") {
    model::Cue c = cue("c1");
    c.name = std::move(name);
    // Drawn padded to three digits, as 005.
    c.number = 5;
    model::Track t = track("t1", model::ControlTrack{});
    t.delay = Duration::from_seconds(40);
    c.tracks = {t};
    cues_.set({c});
  }

  core::Scope window_;
  std::shared_ptr<widgets::TooltipStore> tooltip_ = std::make_shared<widgets::TooltipStore>();
  // Declared before root_, as page_ is, so that members destroyed in reverse order take the
  // mounted tree down before the renderer and the page.
  core::Renderer renderer_{ui_.get_executor()};
  std::shared_ptr<HeadlessPage> page_ = std::make_shared<HeadlessPage>();
  std::unique_ptr<core::Root> root_;
  reactive::Signal<std::vector<model::Cue>> cues_;
  // Built from cues_, so it has to be declared after it.
  reactive::ItemStores<model::Cue> items_{cues_};
  Reports reports_;
};

TEST_F(CueRowTest, MainHeaderRowHasTheColumnTitlesAndAHollowSpacerBadge) {
  show(props_with<model::Cue>(reports_, CueListType::Main));
  // The class text is compared exactly, spaces included: a state class that is off still leaves
  // its separator. Adding or reordering a class in the row therefore changes these strings
  // throughout the tests.
  EXPECT_EQ(cls(), "cue-row horizontal  placeholder       ");
  EXPECT_EQ(attr("id"), "");
  EXPECT_EQ(attr("style"), "--fill: 0");
  EXPECT_EQ(cell(".number"), "#");
  EXPECT_EQ(cell(".label.fill"), "Name");
  EXPECT_EQ(cell(".elapsed"), "Elapsed");
  EXPECT_EQ(cell(".remaining"), "Remaining");
  EXPECT_EQ(cell(".length"), "Length");
  auto badge = page_->query_one(".group-badge");
  ASSERT_TRUE(badge);
  EXPECT_EQ(page_->attribute(*badge, "class"), "group-badge none spacer");
  EXPECT_FALSE(has(".error-icons"));
  EXPECT_EQ(page_->query("button").size(), 4u);  // play, drag, edit, remove

  // A right-click on the header's badge opens nothing, and the row's own
  // menu does not see it.
  fire(".group-badge", EventType::contextmenu, at(10));
  EXPECT_FALSE(has(".context-menu-popup"));
}

TEST_F(CueRowTest, CellsFollowTheListType) {
  struct Case {
    CueListType type;
    std::vector<const char*> present, absent;
    std::size_t buttons;
  };
  const std::vector<Case> cases = {
      {CueListType::Main, {".number", ".group-badge", ".elapsed", ".remaining", ".length"}, {}, 4},
      {CueListType::Tracks, {".length"}, {".number", ".group-badge", ".elapsed", ".remaining"}, 2},
      {CueListType::Settings,
       {".padding-left"},
       {".number", ".group-badge", ".elapsed", ".remaining", ".length"},
       2},
      {CueListType::PlayOnly,
       {".number", ".elapsed", ".remaining", ".length"},
       {".group-badge"},
       1},
  };
  for (const Case& c : cases) {
    // Each list type is mounted from nothing, so no cell left by the previous type can satisfy a
    // check.
    root_.reset();
    show(props_with<model::Cue>(reports_, c.type));
    for (const char* s : c.present) EXPECT_TRUE(has(s)) << s << " in " << int(c.type);
    for (const char* s : c.absent) EXPECT_FALSE(has(s)) << s << " in " << int(c.type);
    EXPECT_EQ(page_->query("button").size(), c.buttons) << int(c.type);
  }
}

TEST_F(CueRowTest, StoppedPlayingAndSeekingRows) {
  one_cue();
  show(cue_props(0));
  EXPECT_EQ(cls(), "cue-row horizontal         ");
  EXPECT_EQ(attr("id"), "c1");
  EXPECT_EQ(attr("style"), "--fill: 0");
  // The timing attributes stay on a stopped row with empty values; a missing one would read "?".
  EXPECT_EQ(attr("data-started-at"), "");
  EXPECT_EQ(attr("data-duration"), "");
  EXPECT_EQ(attr("data-times-from"), "");
  EXPECT_EQ(cell(".number"), "005");
  EXPECT_EQ(cell(".elapsed"), "");
  EXPECT_EQ(cell(".remaining"), "");
  EXPECT_EQ(cell(".length"), "00:00:40");

  auto list_style = cue_props(0);
  list_style.style = "top: 3px";
  show(std::move(list_style));
  // The list's own style comes first and --fill is appended after "; ".
  EXPECT_EQ(attr("style"), "top: 3px; --fill: 0");

  // The floating copy of a dragged row.
  auto ghost = cue_props(0);
  ghost.ghost = true;
  ghost.animation_state = CueRowAnimationState::Dragging;
  show(std::move(ghost));
  // The prefix keeps ids unique while the dragged row itself is still in the list under "c1".
  EXPECT_EQ(attr("id"), "cue-row-ghost-c1");
  EXPECT_EQ(cls(), "cue-row horizontal dragging    ghost    ");

  // 125.9 s long with 5.5 s elapsed, which leaves 120.4 s. The cells drop the fractions: 00:02:05,
  // 00:00:05 and -00:02:00. data-duration keeps them, as 125900 ms.
  play_cue("c1", Duration(125, 900'000'000), Duration(5, 500'000'000), 1'700'000'000'123);
  store_->cue_manager.update([](playback::CueManager& m) {
    // at() needs the entry that play_cue made, so this must follow it. The latency moves
    // data-times-from to 1700000000123 + 250 = 1700000000373, while data-started-at stays at the
    // plain start.
    m.cues.at("c1").start_latency = Duration::from_millis(250);  // heard 250 ms after its start
  });
  show(cue_props(0));
  EXPECT_EQ(cls(), "cue-row horizontal       playing  ");
  // A playing row sends no --fill at all, so the style left by the ghost is cleared as well.
  EXPECT_EQ(attr("style"), "");
  EXPECT_EQ(attr("data-started-at"), "1700000000123");
  EXPECT_EQ(attr("data-duration"), "125900");
  EXPECT_EQ(attr("data-times-from"), "1700000000373");
  EXPECT_EQ(cell(".elapsed"), "00:00:05");
  EXPECT_EQ(cell(".remaining"), "-00:02:00");
  EXPECT_EQ(cell(".length"), "00:02:05");

  // A stopped row seeked at a quarter of its 40 s.
  stop_cue("c1");
  auto seeking = cue_props(0);
  seeking.seek_enabled = true;
  seeking.cmd_held = true;
  seeking.seeking = true;
  seeking.seek_fraction = 0.25;
  show(std::move(seeking));
  // The row counts as playing for its looks although the cue is stopped. Its timing attributes
  // stay empty, so the page has no start to count on from while the user drags.
  EXPECT_EQ(cls(), "cue-row horizontal       playing seeking ");
  // While seeking, the separator is written even when the list gives no style, unlike the stopped
  // row's plain "--fill: 0".
  EXPECT_EQ(attr("style"), "; --fill: 0.25");
  // 0.25 of 40 s is 10 s elapsed, which leaves 30 s; the bar shows the same 10 s at left 25%.
  EXPECT_EQ(cell(".elapsed"), "00:00:10");
  EXPECT_EQ(cell(".remaining"), "-00:00:30");
  EXPECT_EQ(attr("data-started-at"), "");
  EXPECT_EQ(attr("data-duration"), "");
  EXPECT_EQ(attr("data-times-from"), "");
  EXPECT_EQ(cell(".seek-time-bar"), "00:00:10");
  EXPECT_EQ(page_->attribute(*page_->query_one(".seek-time-bar"), "style"), "left: 25%;");

  // Fractions outside 0..1 are held at the ends.
  for (double f : {-0.5, 7.0, std::nan("")}) {
    auto out_of_range = cue_props(0);
    out_of_range.seek_enabled = true;
    out_of_range.seeking = true;
    out_of_range.seek_fraction = f;
    show(std::move(out_of_range));
    // NaN fails `f > 1`, so it is expected at 0 together with -0.5; only 7.0 ends at 1.
    const std::string expected = f > 1 ? "; --fill: 1" : "; --fill: 0";
    EXPECT_EQ(attr("style"), expected) << f;
  }
}

TEST_F(CueRowTest, CmdHoverShowsATimeBarThatLeavingRemoves) {
  one_cue();
  auto hover = [&] {
    auto p = cue_props(0);
    p.seek_enabled = true;
    p.cmd_held = true;
    return p;
  };
  show(hover());
  EXPECT_EQ(cls(), "cue-row horizontal         seek-ready");

  // Before the row has a width nothing follows the pointer and no seek starts.
  fire(".cue-row", EventType::mousemove, at(100));
  fire(".cue-row", EventType::mousedown, at(100));
  EXPECT_FALSE(has(".seek-time-bar"));

  // Mounted (the page answered an empty rect at first): the rect gives the
  // left edge and width, then a resize the new width.
  page_->set_rect(row(), core::Rect{20, 0, 400, 40});
  fire(".cue-row", EventType::mounted);
  fire(".cue-row", EventType::resize, core::ResizeEvent{420, 44});
  // The first triple comes from the mount inside show(), when the rect was still empty. The resize
  // event carries no left edge, so 20 is kept from the rect before it. That there are just three
  // entries also shows that the early mousedown started no seek.
  EXPECT_EQ(reports_.geometry,
            (std::vector<std::vector<double>>{{0, 0, 0}, {20, 400, 40}, {20, 420, 44}}));

  // (125 - 20) / 420 = 0.25, measured with the width from the resize, not the 400 of the rect.
  // That gives 25% and 10 s of the 40 s.
  fire(".cue-row", EventType::mousemove, at(125));
  ASSERT_TRUE(has(".seek-time-bar"));
  EXPECT_EQ(page_->attribute(*page_->query_one(".seek-time-bar"), "style"), "left: 25%;");
  EXPECT_EQ(cell(".seek-time-bar span"), "00:00:10");
  // (2000 - 20) / 420 is about 4.7 and is held at 1, so the bar stops at the right edge.
  fire(".cue-row", EventType::mousemove, at(2000));
  EXPECT_EQ(page_->attribute(*page_->query_one(".seek-time-bar"), "style"), "left: 100%;");
  fire(".cue-row", EventType::mousedown, at(125));
  // The x reported is the raw page position, 125, not the 105 from the row's left edge; whoever
  // receives it has to subtract left.
  EXPECT_EQ(reports_.geometry.back(), (std::vector<double>{20, 420, 125}));
  fire(".cue-row", EventType::mouseleave, at(0));
  EXPECT_FALSE(has(".seek-time-bar"));

  // Without Cmd, or with seeking off, a move takes the bar away too.
  fire(".cue-row", EventType::mousemove, at(125));
  // The move just before drew the bar again. Here the new props alone take it away, with no
  // further pointer event.
  auto released = hover();
  released.cmd_held = false;
  show(std::move(released));
  EXPECT_FALSE(has(".seek-time-bar"));
  EXPECT_EQ(cls(), "cue-row horizontal         ");

  // A cue without length shows no bar.
  cues_.update([](std::vector<model::Cue>& v) { v[0].tracks.clear(); });
  show(hover());
  fire(".cue-row", EventType::mousemove, at(125));
  EXPECT_FALSE(has(".seek-time-bar"));
}

TEST_F(CueRowTest, ClicksButtonsAndTheNewestCallbacks) {
  one_cue();
  auto p = cue_props(0);
  p.animation_state = CueRowAnimationState::ShiftDown;
  show(std::move(p));
  EXPECT_EQ(cls(), "cue-row horizontal shift-down        ");
  fire(".cue-row", EventType::click, at(1));
  fire(".cue-row", EventType::mouseenter, at(1));
  const auto buttons = page_->query("button");
  ASSERT_EQ(buttons.size(), 4u);
  // Drag does not answer a click, so these four clicks log only play, edit and remove. Drag reacts
  // to the mousedown that follows and comes last.
  for (NodeId b : buttons) page_->fire(b, EventType::click, at(1));
  page_->fire(buttons[1], EventType::mousedown, at(1));
  flush();
  // A button's click stays at the button.
  EXPECT_EQ(reports_.calls,
            (std::vector<std::string>{"click", "enter 2", "play", "edit", "remove", "drag"}));

  // New closures, equal values: the row keeps its markup and calls the new ones.
  Reports newer;
  // cue_props would bind reports_ again, so these props are built by hand with the same values.
  auto again = props_with<model::Cue>(newer, CueListType::Main);
  again.item = items_.at(0);
  again.animation_state = CueRowAnimationState::ShiftDown;
  show(std::move(again));
  EXPECT_EQ(renderer_.last_flush().ops, 0u);
  fire(".cue-row", EventType::click, at(1));
  EXPECT_EQ(newer.calls, std::vector<std::string>{"click"});
}

TEST_F(CueRowTest, GroupBadgeAndMenus) {
  one_cue();
  // "g2" is at first missing from the groups passed in; the badge then falls back to "none" and
  // takes its colour once the entry appears.
  cues_.update([](std::vector<model::Cue>& v) { v[0].group = "g2"; });
  auto grouped = [&](std::vector<GroupEntry> groups) {
    auto p = cue_props(0);
    p.groups = std::move(groups);
    p.copy_paste_enabled = true;
    return p;
  };
  show(grouped({{"g1", "Band", 1}}));
  EXPECT_EQ(page_->attribute(*page_->query_one(".group-badge"), "class"), "group-badge none ");
  // The third value of an entry picks the colour class: 3 gives group-color-3.
  show(grouped({{"g1", "Band", 1}, {"g2", "Video", 3}}));
  EXPECT_EQ(page_->attribute(*page_->query_one(".group-badge"), "class"),
            "group-badge group-color-3 ");

  // The badge opens the group menu only, at the pointer.
  fire(".group-badge", EventType::contextmenu, at(30, 12.5));
  // Exactly one popup: the right-click must not reach the row's handler, which would open
  // Copy/Paste as well.
  ASSERT_EQ(page_->query(".context-menu-popup").size(), 1u);
  EXPECT_EQ(page_->attribute(*page_->query_one(".context-menu-popup"), "style"),
            "left: 30px; top: 12.5px;");
  std::vector<std::string> labels;
  for (NodeId n : page_->query(".context-menu-item")) labels.push_back(page_->text_content(n));
  EXPECT_EQ(labels, (std::vector<std::string>{"None", "Band", "Video"}));
  // "None" is item 0 and the groups follow in the order given, so item 1 is "Band" and reports g1.
  page_->fire(page_->query(".context-menu-item")[1], EventType::click, at(31));
  flush();
  EXPECT_FALSE(has(".context-menu-popup"));
  fire(".group-badge", EventType::contextmenu, at(30));
  page_->fire(page_->query(".context-menu-item")[0], EventType::click, at(31));
  flush();

  // The row opens Copy/Paste; a right-click on the overlay closes it.
  fire(".cue-row .label.fill", EventType::contextmenu, at(50));
  labels.clear();
  for (NodeId n : page_->query(".context-menu-item")) labels.push_back(page_->text_content(n));
  EXPECT_EQ(labels, (std::vector<std::string>{"Copy", "Paste"}));
  fire(".context-menu-overlay", EventType::contextmenu, at(60));
  EXPECT_FALSE(has(".context-menu-popup"));
  fire(".cue-row", EventType::contextmenu, at(50));
  page_->fire(page_->query(".context-menu-item")[1], EventType::click, at(51));
  flush();
  // Each menu choice is followed by "click" because the item's click goes on to the row's onclick.
  // Closing through the overlay reports nothing.
  EXPECT_EQ(reports_.calls,
            (std::vector<std::string>{"group g1", "click", "group ", "click", "paste", "click"}));
}

TEST_F(CueRowTest, StatusIconsHaveTheirLevelClassAndHideTheTooltipWhenTheyGo) {
  // Warning and info each have their own slot after "icon-error", and an unused slot leaves its
  // space, hence the two trailing spaces for error.
  EXPECT_EQ(error_icon_class(ErrorIconLevel::error), "icon-error  ");
  EXPECT_EQ(error_icon_class(ErrorIconLevel::warning), "icon-error warning ");
  EXPECT_EQ(error_icon_class(ErrorIconLevel::info), "icon-error  info");
  EXPECT_EQ(error_icon_style("/assets/icons/lock.svg"),
            "mask: url(/assets/icons/lock.svg) center / contain no-repeat; -webkit-mask: "
            "url(/assets/icons/lock.svg) center / contain no-repeat");

  one_cue();
  cues_.update([](std::vector<model::Cue>& v) {
    v[0].locked = true;
    v[0].loop = true;
  });
  show(cue_props(0));
  const auto icons = page_->query(".error-icons .error-icons-row .icon-error");
  // One info icon for the loop and one for the lock, in that order; icons[1] is the lock, as its
  // tooltip text confirms.
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(page_->attribute(icons[0], "class"), "icon-error  info");
  page_->fire(icons[1], EventType::mounted);
  page_->fire(icons[1], EventType::mouseenter, at(0));
  flush();
  // This is the store given to window_, so the test sees what the icon wrote without a tooltip
  // being drawn.
  EXPECT_TRUE(tooltip_->state.peek().visible);
  EXPECT_EQ(tooltip_->state.peek().text, "Cue is locked");

  // Unlocked and unlooped: the icons go, and so does the tooltip.
  cues_.update([](std::vector<model::Cue>& v) {
    v[0].locked = false;
    v[0].loop = false;
  });
  // No mouseleave is fired: removing the hovered icon has to hide the tooltip by itself, or it
  // would stay up with nothing beneath the pointer.
  flush();
  EXPECT_FALSE(has(".error-icons"));
  EXPECT_FALSE(tooltip_->state.peek().visible);
}

TEST_F(CueRowTest, OutputRowShowsItsIconOnlyWhileTheDeviceIsUnavailable) {
  reactive::Signal<std::vector<model::Output>> outputs;
  reactive::ItemStores<model::Output> items{outputs};
  model::Output out;
  out.id = "out-1";
  out.name = "Main PA";
  outputs.set({out});
  auto p = props_with<model::Output>(reports_, CueListType::Settings);
  p.item = items.at(0);
  show(std::move(p));
  // Kept whole, so that the comparison at the end also catches an empty wrapper or a class left
  // behind by the icon.
  const std::string available = page_->html();
  EXPECT_FALSE(has(".error-icons"));
  EXPECT_EQ(cell(".label.fill.padding-left"), "Main PA");
  EXPECT_EQ(attr("style"), "--fill: 0");

  outputs.update([](std::vector<model::Output>& v) { v[0].unavailable = true; });
  flush();
  ASSERT_EQ(page_->query(".icon-error").size(), 1u);
  EXPECT_EQ(page_->attribute(*page_->query_one(".icon-error"), "class"), "icon-error  ");
  outputs.update([](std::vector<model::Output>& v) { v[0].unavailable = false; });
  flush();
  EXPECT_EQ(page_->html(), available);
  // The row reads from `items`, which is local to this test. It must be unmounted here, as
  // TearDown runs only after the locals are gone.
  root_.reset();
}

TEST_F(CueRowTest, IdsAndNamesAreTextNeverMarkup) {
  // The id holds both kinds of quote and a tag, so it would break out of an attribute if it were
  // written unescaped.
  model::Cue c = cue("c\"1'<b>");
  c.name = "<img src=x onerror=alert(1)> \"Intro\" & more";
  cues_.set({c});
  show(cue_props(0));
  EXPECT_EQ(attr("id"), "c\"1'<b>");
  EXPECT_EQ(cell(".label.fill"), c.name);
  EXPECT_TRUE(page_->query("b").empty());
  // A fifth img would mean that the name was parsed as markup.
  EXPECT_EQ(page_->query("img").size(), 4u);  // the four buttons' icons only
  EXPECT_NE(page_->html().find("&lt;img src=x"), std::string::npos);

  cues_.update([](std::vector<model::Cue>& v) { v[0].name.clear(); });
  flush();
  EXPECT_EQ(cell(".label.fill"), "");
}

TEST_F(CueRowTest, TrackRowWaitsWithoutPlayingThenCountsDown) {
  reactive::Signal<std::vector<model::Track>> tracks;
  reactive::ItemStores<model::Track> items{tracks};
  tracks.set({track("t1")});
  auto p = props_with<model::Track>(reports_, CueListType::Tracks);
  p.item = items.at(0);
  show(std::move(p));
  EXPECT_TRUE(has(".icon img"));
  // 5 s of delay are left before 30 s of playing. While the delay runs, the cell shows it with a
  // plus sign and the row lacks the playing class.
  play_track("c", "t1", Duration::from_seconds(5), Duration::from_seconds(30));
  flush();
  EXPECT_EQ(cell(".length"), "+00:00:05");
  EXPECT_EQ(cls().find("playing"), std::string::npos);
  // With no delay left, the cell changes to the remaining time with a minus sign and the row
  // counts as playing.
  play_track("c", "t1", Duration(), Duration::from_seconds(29));
  flush();
  EXPECT_EQ(cell(".length"), "-00:00:29");
  EXPECT_NE(cls().find("playing"), std::string::npos);
  // `tracks` and `items` end with this test, so the row that reads them has to go first.
  root_.reset();
}

// A playback tick writes every playing cue's times; the page counts a main
// row's times on by itself, so a tick that moves only them renders no row
// and sends nothing, and a row rendered for another reason shows them as
// they stand.
TEST_F(CueRowTest, TickMovingOnlyTheTimesRendersNoRow) {
  std::vector<model::Cue> cues = {cue("c1"), cue("c2"), cue("c3")};
  cues_.set(cues);
  using Self = std::remove_pointer_t<decltype(this)>;
  struct ListProps {
    // The pointer is the only prop and does not change, so the list has no props of its own to
    // render for; the counts below come from the rows.
    Self* test;
    bool operator==(const ListProps&) const = default;
  };
  // Static, so it outlives this test object. The lambda therefore captures nothing and reaches the
  // test through its props.
  static const core::FunctionComponent<ListProps> list{
      "list", [](const ListProps& p) {
        auto out = core::el("div").attr("class", "cue-list");
        for (std::size_t i = 0; i < 3; ++i) {
          out.append(cue_row<model::Cue>(p.test->cue_props(i)).key("row" + std::to_string(i)));
        }
        return out;
      }};
  // Mounted directly, since show() draws a single row; keeping it in root_ lets TearDown unmount
  // it.
  root_ = renderer_.mount(page_, list(ListProps{this}), &window_);
  flush();
  play_cue("c2", Duration::from_seconds(60), Duration::from_millis(10'100));
  flush();
  EXPECT_EQ(cell("#c2 .elapsed"), "00:00:10");

  play_cue("c2", Duration::from_seconds(60), Duration::from_millis(11'100));
  // The renderer is flushed directly, so that the counts below belong to the pass that follows the
  // tick.
  renderer_.flush();
  EXPECT_EQ(renderer_.last_flush().components_rendered, 0u);
  EXPECT_EQ(renderer_.last_flush().ops, 0u);
  // The markup still says 10 s although the store holds 11.1 s; the page's own counting covers the
  // difference.
  EXPECT_EQ(cell("#c2 .elapsed"), "00:00:10");

  cues[1].name = "Renamed";
  // Only the name of c2 differs, but rendering its row picks up the current times too: 11.1 s is
  // drawn as 11, and 60 - 11.1 = 48.9 s as 48.
  cues_.set(cues);
  renderer_.flush();
  EXPECT_EQ(cell("#c2 .elapsed"), "00:00:11");
  EXPECT_EQ(cell("#c2 .remaining"), "-00:00:48");

  // A new start of the cue renders its row.
  play_cue("c2", Duration::from_seconds(60), Duration(), 5'000);
  renderer_.flush();
  EXPECT_EQ(renderer_.last_flush().components_rendered, 1u);
  EXPECT_EQ(page_->attribute(*page_->query_one("#c2"), "data-times-from"), "5000");
  EXPECT_EQ(cell("#c2 .elapsed"), "00:00:00");
}

// The browser remote draws the same play-only rows; its parity test reads
// this file. QV_UPDATE_GOLDEN=1 writes it anew.
TEST_F(CueRowTest, PlayOnlyMarkupMatchesTheGoldenFile) {
  one_cue();
  nlohmann::json got;
  show(cue_props(0, CueListType::PlayOnly));
  got["stopped"] = page_->html();
  // A fixed start time keeps the markup the same from run to run.
  play_cue("c1", Duration::from_seconds(40), Duration::from_seconds(10), 1'700'000'000'000);
  flush();
  got["playing"] = page_->html();
  // Stopped first, so the third entry holds a seek on a stopped cue.
  stop_cue("c1");
  auto seeking = cue_props(0, CueListType::PlayOnly);
  seeking.seek_enabled = true;
  seeking.cmd_held = true;
  seeking.seeking = true;
  seeking.seek_fraction = 0.25;
  show(std::move(seeking));
  got["seeking"] = page_->html();

  const std::filesystem::path golden =
      std::filesystem::path(QV_SOURCE_DIR) / "tests/ui/rows/golden/play_only_row.json";
  // The variable only has to exist; even an empty value or 0 rewrites the file.
  if (std::getenv("QV_UPDATE_GOLDEN") != nullptr) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file is opened for reading below. The comparison then reads back what was just written.
    std::ofstream(golden) << got.dump(2) << "\n";
  }
  std::ifstream in(golden);
  ASSERT_TRUE(in) << golden;
  // With exceptions turned off, malformed JSON gives a discarded value, which does not equal
  // `got`: the test fails at the comparison instead of throwing.
  const nlohmann::json expected = nlohmann::json::parse(in, nullptr, false);
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace qv::ui::rows
