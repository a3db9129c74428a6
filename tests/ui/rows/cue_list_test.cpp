// Row lists in the headless page: the drawn window of long lists, the group
// filter, the ghost row, headers and ids, drags, seeks, menus and drops as
// the page reports them, and the list's page-event handler going with it.
#include "ui/rows/cue_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "row_fixture.h"
#include "state/cue_list_commands.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/rows/cue_items.h"
#include "ui/rows/settings_items.h"
#include "ui/widgets/tooltip.h"

namespace qv::ui::rows {
namespace {

using core::EventType;
using core::HeadlessPage;
using core::NodeId;
using core::PointerEvent;
using nlohmann::json;
using testing::RowStoreTest;

// Puts the same point into the page and client coordinates, as on a page that is not scrolled. The
// other fields keep their defaults; a test that needs a modifier sets it afterwards.
PointerEvent pointer_at(double x, double y) {
  PointerEvent p;
  p.page_x = x;
  p.page_y = y;
  p.client_x = x;
  p.client_y = y;
  return p;
}

// Both strings are padded with spaces so that only whole class names match: "shift" is not found
// in "shift-up", where a plain find would succeed.
bool has_word(const std::string& text, const std::string& word) {
  return (" " + text + " ").find(" " + word + " ") != std::string::npos;
}

// Keeps one list at a time mounted in a headless page and turns its callbacks into lines of text
// in calls_, so a test can compare the calls and their order in one go. Input goes in through fire
// for node events and send for page-wide messages; both flush before they return. Results are read
// back from the page by selector.
class CueListTest : public RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    // Both go into the scope that show hands to mount, so they must be provided before the first
    // list is shown.
    window_.provide<model::RowPlayback>(playback_);
    window_.provide(tooltip_);
  }
  void TearDown() override {
    // The list reads the base class's store, so it is unmounted before that class tears down.
    root_.reset();
    RowStoreTest::TearDown();
  }

  // A Main list of the store's cues reporting into calls_.
  CueListProps<model::Cue> main_props(CueListType type = CueListType::Main) {
    CueListProps<model::Cue> p;
    p.list_type = type;
    p.items = cues_;
    p.selected_index = &store_->selected_cue;
    p.on_select = [this](std::size_t i, bool shift) {
      calls_.push_back("select " + std::to_string(i) + (shift ? " shift" : ""));
    };
    p.on_remove = [this](std::size_t i) { calls_.push_back("remove " + std::to_string(i)); };
    p.on_play = [this](std::size_t i) { calls_.push_back("play " + std::to_string(i)); };
    p.on_drop = [this](const std::vector<std::string>& paths) {
      std::string text = "drop";
      for (const auto& path : paths) text += " " + path;
      calls_.push_back(text);
    };
    p.on_drag_finished = [this](std::size_t from, std::size_t to) {
      calls_.push_back("moved " + std::to_string(from) + " " + std::to_string(to));
    };
    // std::to_string gives six decimals, so a fraction of 0.75 is logged as "seek 1 0.750000".
    p.onseek = [this](std::size_t i, double f) {
      calls_.push_back("seek " + std::to_string(i) + " " + std::to_string(f));
    };
    // No index means a paste into the list itself, logged as a bare "paste"; a paste from a row's
    // menu brings that row's index.
    p.onpaste = [this](std::optional<std::size_t> i) {
      calls_.push_back(i ? "paste " + std::to_string(*i) : std::string("paste"));
    };
    p.seek_enabled = true;
    return p;
  }

  // The first call mounts the list and later ones render new props into the same root, so state
  // kept by the list, such as a stored menu point, outlives the change. A test that wants a fresh
  // list resets root_ first.
  template <class T>
  void show(CueListProps<T> props) {
    if (root_) {
      root_->render(cue_list<T>(std::move(props)));
    } else {
      root_ = renderer_.mount(page_, cue_list<T>(std::move(props)), &window_);
    }
    flush();
  }
  // Rendering and settling alternate so that an answer arriving in one round can be drawn in the
  // next. The fixed three rounds also keep a list that asks for work again and again from hanging
  // the test.
  void flush() {
    for (int i = 0; i < 3; ++i) {
      renderer_.flush();
      settle();
    }
  }
  // Drops the page's result and flushes at once. Tests that need default_prevented or the state
  // before rendering call page_->fire themselves.
  void fire(NodeId node, EventType type, core::EventDetail d = {}) {
    page_->fire(node, type, std::move(d));
    flush();
  }
  // A missing element is recorded as a failure, but the test goes on with id 0: gtest's ASSERT
  // macros return without a value and cannot be used in a function that returns one.
  NodeId node(const std::string& selector) const {
    auto n = page_->query_one(selector);
    EXPECT_TRUE(n) << selector;
    return n.value_or(0);
  }
  NodeId container() const { return node(".cue-list"); }
  std::string cls(const std::string& selector) const {
    return page_->attribute(node(selector), "class").value_or("?");
  }
  // Item indices of the drawn rows, by their flash overlays.
  std::vector<std::size_t> drawn() const {
    std::vector<std::size_t> out;
    for (NodeId n : page_->query(".cue-row-overlay")) {
      // The prefix "cue-row-overlay-" is 16 characters long, so "cue-row-overlay-29" gives 29. The
      // number is the item's index in the whole list, not its place among the drawn rows.
      out.push_back(std::stoul(page_->attribute(n, "id")->substr(16)));
    }
    return out;
  }
  // Gives the styles of the upper and the lower spacer, whose --rows value counts the undrawn rows
  // on that side. If there are not exactly two, the test fails and empty strings come back, so s
  // is not indexed past its end.
  std::pair<std::string, std::string> spacers() const {
    auto s = page_->query(".cue-list-spacer");
    EXPECT_EQ(s.size(), 2u);
    if (s.size() != 2) return {};
    return {page_->attribute(s[0], "style").value_or("?"),
            page_->attribute(s[1], "style").value_or("?")};
  }
  // Sends a page message to the list's handler.
  void send(json message) {
    // send_on_channel counts channels only, so index does not advance on other scripts. The loop
    // runs to the end without a break: after a remount several channels mention mousemove, and the
    // last one belongs to the newest list.
    std::size_t channel = 0, index = 0;
    bool found = false;
    for (const auto& s : page_->scripts()) {
      if (s.kind != core::ScriptKind::channel) continue;
      if (s.text.find("mousemove") != std::string::npos) {
        channel = index;
        found = true;
      }
      ++index;
    }
    ASSERT_TRUE(found);
    page_->send_on_channel(channel, std::move(message));
    flush();
  }
  // The drag handle is the second button of a row. at(1) throws if the row is not drawn, so a test
  // must scroll to the row before pressing it.
  void press_handle(std::size_t i, double x, double y) {
    fire(page_->query("#c" + std::to_string(i) + " button").at(1), EventType::mousedown,
         pointer_at(x, y));
  }
  void enter(std::size_t i, double x, double y) {
    fire(node("#c" + std::to_string(i)), EventType::mouseenter, pointer_at(x, y));
  }
  // Rows 50 px high and a 600 px viewport scrolled to `top`.
  void measure(double top) {
    // The row height comes first because the scroll works out its window from it.
    fire(node(".cue-list .cue-row-overlay"), EventType::resize, core::ResizeEvent{400, 50});
    scroll(top);
  }
  // Newly drawn rows measure themselves; they answer 50 px as a styled page would.
  template <class F>
  void measured(F action) {
    // Holding the answers opens a gap in which new rows exist but have no size yet. The action and
    // the flush draw them and let them ask, each drawn row then gets its rectangle, and the
    // release answers from those rectangles. Setting them earlier would miss the rows that the
    // action itself creates.
    page_->hold_answers();
    action();
    flush();
    for (NodeId n : page_->query(".cue-row")) page_->set_rect(n, core::Rect{0, 0, 400, 50});
    page_->release_answers();
    flush();
  }
  void scroll(double top, double viewport = 600) {
    measured([&] { fire(container(), EventType::scroll, core::ScrollEvent{top, viewport}); });
  }

  core::Scope window_;
  std::shared_ptr<widgets::TooltipStore> tooltip_ = std::make_shared<widgets::TooltipStore>();
  core::Renderer renderer_{ui_.get_executor()};
  std::shared_ptr<HeadlessPage> page_ = std::make_shared<HeadlessPage>();
  // Declared after the scope, the renderer and the page it is mounted with, so that it would be
  // destroyed before them even without the reset in TearDown.
  std::unique_ptr<core::Root> root_;
  // The getter goes to the store each time it is called and holds no copy, so a later
  // set_numbered_cues reaches a mounted list without another show.
  std::shared_ptr<ItemsStore<model::Cue>> cues_ = std::make_shared<ItemsStore<model::Cue>>(
      [this]() -> const std::vector<model::Cue>& { return store_->project.get().cues; });
  std::vector<std::string> calls_;
};

// The end is exclusive, like the drawn window: range(0, 54) gives 0 to 53, and equal bounds give
// an empty list.
std::vector<std::size_t> range(std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  for (std::size_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST_F(CueListTest, FiveHundredRowsOfFiftyPixelsScrolled) {
  set_numbered_cues(500);
  show(main_props());
  // The overlay is no row: the resize goes to the row around it.
  fire(page_->by_id("c0").value(), EventType::resize, core::ResizeEvent{400, 50});
  struct Case {
    double top;
    std::size_t start, end;
    const char *above, *below;
  };
  // The window is 54 rows long each time. At 2000 px the first visible row is 2000 / 50 = 40, and
  // drawing starts 20 rows before it. At 26000 px that would be row 500, so the start is held at
  // 500 - 54 = 446. At 0 px it cannot go below 0. The two spacers add up to the 446 undrawn rows
  // in each case.
  for (const Case& c : {Case{0, 0, 54, "--rows: 0;", "--rows: 446;"},
                        Case{2000, 20, 74, "--rows: 20;", "--rows: 426;"},
                        Case{26000, 446, 500, "--rows: 446;", "--rows: 0;"}}) {
    scroll(c.top);
    EXPECT_EQ(drawn(), range(c.start, c.end)) << c.top;
    EXPECT_EQ(spacers(), std::make_pair(std::string(c.above), std::string(c.below))) << c.top;
  }
  // Every row but the last visible one has its separator.
  EXPECT_EQ(page_->query(".cue-row-separator").size(), 53u);

  // The list shrinks below the window start: its last full window shows.
  measured([&] { set_numbered_cues(100); });
  EXPECT_EQ(drawn(), range(46, 100));
  EXPECT_EQ(spacers(), std::make_pair(std::string("--rows: 46;"), std::string("--rows: 0;")));
}

// Without a known row height no window can be worked out, so the first 80 rows are drawn and the
// lower spacer stands for the other 420. With 30 rows, fewer than the 54 of a measured window, the
// whole list is drawn and both spacers are empty.
TEST_F(CueListTest, UnmeasuredListsDrawEightyRowsAndShortOnesAll) {
  set_numbered_cues(500);
  show(main_props());
  EXPECT_EQ(drawn(), range(0, 80));
  EXPECT_EQ(spacers(), std::make_pair(std::string("--rows: 0;"), std::string("--rows: 420;")));

  set_numbered_cues(30);
  flush();
  fire(page_->by_id("c0").value(), EventType::resize, core::ResizeEvent{400, 50});
  scroll(0);
  EXPECT_EQ(drawn(), range(0, 30));
  EXPECT_EQ(spacers(), std::make_pair(std::string("--rows: 0;"), std::string("--rows: 0;")));
  EXPECT_EQ(page_->query(".cue-row-separator").size(), 29u);
  // The last row is the container's last row: the bottom spacer follows it.
  const std::string html = page_->html(container());
  const auto last_row = html.find("id=\"cue-row-overlay-29\"");
  ASSERT_NE(last_row, std::string::npos);
  // The search starts at the last row's overlay, so the 29 separators of the rows before it do not
  // count.
  EXPECT_EQ(html.find("cue-row-separator", last_row), std::string::npos);
}

TEST_F(CueListTest, ScrollingOneRowNearTheTopRendersNothing) {
  set_numbered_cues(500);
  show(main_props());
  fire(page_->by_id("c0").value(), EventType::resize, core::ResizeEvent{400, 50});
  scroll(0);
  const auto before = page_->html();
  // Fired at the page directly, because the fixture's fire would flush and hide pending work. At
  // 53 px the first visible row is 1 instead of 0, but 20 rows before it is still below zero, so
  // the window starts at 0 as before and nothing needs drawing.
  page_->fire(container(), EventType::scroll, core::ScrollEvent{53, 600});
  EXPECT_FALSE(renderer_.has_pending_work());
  flush();
  EXPECT_EQ(page_->html(), before);
}

TEST_F(CueListTest, AnEmptyListHasItsHeaderAndTwoEmptySpacers) {
  // No cues are set here. The header and both spacers must not depend on there being a row, and
  // without a drag there is no ghost.
  show(main_props());
  EXPECT_TRUE(page_->query_one(".cue-list-header .cue-row.placeholder"));
  EXPECT_EQ(spacers(), std::make_pair(std::string("--rows: 0;"), std::string("--rows: 0;")));
  EXPECT_FALSE(page_->query_one(".ghost"));
  EXPECT_TRUE(drawn().empty());
}

TEST_F(CueListTest, HeadersAndIdsByListType) {
  set_numbered_cues(3);
  struct Case {
    CueListType type;
    bool header;
    // Null means that the container must have no id attribute at all, not an empty one.
    const char* id;
  };
  for (const Case& c :
       {Case{CueListType::Main, true, "cue-list-scroll"},
        Case{CueListType::PlayOnly, true, "cue-list-scroll"},
        Case{CueListType::Tracks, true, nullptr}, Case{CueListType::Settings, false, nullptr}}) {
    // Each type is mounted afresh, so that no state from the type before it carries over.
    root_.reset();
    show(main_props(c.type));
    EXPECT_EQ(page_->query_one(".cue-list-header").has_value(), c.header) << int(c.type);
    EXPECT_EQ(page_->query(".cue-row.placeholder").size(), c.header ? 1u : 0u) << int(c.type);
    const auto id = page_->attribute(container(), "id");
    EXPECT_EQ(id.has_value(), c.id != nullptr) << int(c.type);
    if (c.id) {
      EXPECT_EQ(*id, c.id);
    }
    EXPECT_EQ(cls(".cue-list-container"), "content-no-scroll cue-list-container");
    EXPECT_EQ(page_->query(".cue-list-container .cue-list").size(), 1u);
  }
}

TEST_F(CueListTest, GroupFilterMatchesExactBytes) {
  // The filter neither trims nor folds case: "G1" and "g1 " are left out, and so is c4, which has
  // no group. The rows that stay keep their list indices, 0 and 3, and the single separator stands
  // between them.
  set_cues({cue("c0", "g1"), cue("c1", "G1"), cue("c2", "g1 "), cue("c3", "g1"), cue("c4")});
  auto p = main_props();
  p.group_filter = "g1";
  show(std::move(p));
  EXPECT_EQ(drawn(), (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(page_->query(".cue-row-separator").size(), 1u);

  // Settings records have no group: a filter hides them all.
  reactive::Signal<std::vector<model::Output>> outputs;
  model::Output out;
  out.id = "o1";
  out.name = "Main PA";
  outputs.set({out, out});
  auto items = std::make_shared<ItemsStore<model::Output>>(
      [&outputs]() -> const std::vector<model::Output>& { return outputs.get(); });
  CueListProps<model::Output> settings;
  settings.list_type = CueListType::Settings;
  settings.items = items;
  settings.group_filter = "g1";
  root_.reset();
  show(std::move(settings));
  EXPECT_TRUE(drawn().empty());
  // show took the props by move, so they are built again, this time without a filter. Both records
  // then appear in the root that is already mounted.
  settings = {};
  settings.list_type = CueListType::Settings;
  settings.items = items;
  show(std::move(settings));
  EXPECT_EQ(drawn(), (std::vector<std::size_t>{0, 1}));
  // The items store reads outputs through a reference to this local signal, so the list has to be
  // gone before the test returns. The reset in TearDown would come too late.
  root_.reset();
}

TEST_F(CueListTest, DraggingDownShiftsRowsUpAndReportsTheMove) {
  set_numbered_cues(10);
  store_->selected_cue.set(7);
  show(main_props());
  EXPECT_TRUE(has_word(cls("#c7"), "selected"));
  press_handle(2, 10, 100);
  // Item 2 is to land at 5, so rows 3 to 5 each move up one slot to fill its place, while row 6
  // lies beyond the target and stays.
  enter(5, 10, 300);
  EXPECT_EQ(cls(".cue-list"), "content cue-list dragging");
  for (std::size_t i : {3, 4, 5}) {
    EXPECT_TRUE(has_word(cls("#c" + std::to_string(i)), "shift-up")) << i;
  }
  EXPECT_TRUE(has_word(cls("#c2"), "dragging"));
  EXPECT_FALSE(has_word(cls("#c6"), "shift-up"));
  // No row looks selected while a drag runs.
  EXPECT_FALSE(has_word(cls("#c7"), "selected"));
  const NodeId ghost = node(".cue-row.ghost");
  EXPECT_EQ(page_->attribute(ghost, "id"), "cue-row-ghost-c2");
  EXPECT_EQ(page_->attribute(ghost, "style"), "--end-index: 5;; --fill: 0");
  // The release comes as a page-wide message over the channel and not as an event on a node, so a
  // drag can end wherever the pointer is. The shift classes go and the selected look returns with
  // it.
  send({{"type", "mouseup"}, {"button", 0}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"moved 2 5"}));
  EXPECT_EQ(cls(".cue-list"), "content cue-list ");
  EXPECT_TRUE(has_word(cls("#c7"), "selected"));
  EXPECT_FALSE(has_word(cls("#c3"), "shift-up"));
}

TEST_F(CueListTest, DraggingUpShiftsRowsDown) {
  set_numbered_cues(10);
  show(main_props());
  // The mirror case: item 5 goes up to 2, so rows 2 to 4 move down to make room, and the ghost is
  // drawn at slot 2.
  press_handle(5, 10, 300);
  enter(2, 10, 100);
  for (std::size_t i : {2, 3, 4}) {
    EXPECT_TRUE(has_word(cls("#c" + std::to_string(i)), "shift-down")) << i;
  }
  EXPECT_TRUE(has_word(cls("#c5"), "dragging"));
  EXPECT_EQ(page_->attribute(node(".cue-row.ghost"), "style"), "--end-index: 2;; --fill: 0");
  send({{"type", "mouseup"}, {"button", 0}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"moved 5 2"}));
}

TEST_F(CueListTest, GhostSlotSkipsHiddenItems) {
  std::vector<model::Cue> cues;
  for (int i = 0; i < 10; ++i) cues.push_back(cue("c" + std::to_string(i), i == 3 ? "h" : "g"));
  set_cues(std::move(cues));
  auto p = main_props();
  p.group_filter = "g";
  show(std::move(p));
  press_handle(2, 10, 100);
  // The pointer is over item 5, but item 3 is in group "h" and not drawn. The drawn items before
  // it are 0, 1, 2 and 4, so the ghost belongs in slot 4. Using the item index here would place it
  // one row too low.
  enter(5, 10, 300);
  EXPECT_EQ(page_->attribute(node(".cue-row.ghost"), "style"), "--end-index: 4;; --fill: 0");
}

// A click follows the release of a press on a handle, and it must not select the row whether it
// arrives before or after the release's message. Each press still reports a move of the item onto
// itself.
TEST_F(CueListTest, APressAndReleaseOnAHandleSelectsNothing) {
  set_numbered_cues(5);
  show(main_props());
  // The release's message first, then its click.
  press_handle(3, 10, 10);
  send({{"type", "mouseup"}, {"button", 0}});
  fire(node("#c3"), EventType::click, pointer_at(10, 10));
  // The click first, then the release's message.
  press_handle(3, 10, 10);
  fire(node("#c3"), EventType::click, pointer_at(10, 10));
  send({{"type", "mouseup"}, {"button", 0}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"moved 3 3", "moved 3 3"}));
  // Once the pointer has moved with no button held, the next click selects again, so the
  // suppression does not swallow a later click.
  send({{"type", "mousemove"}, {"pageX", 12}, {"pageY", 10}});
  fire(node("#c4"), EventType::click, pointer_at(10, 10));
  EXPECT_EQ(calls_.back(), "select 4");
}

TEST_F(CueListTest, CtrlPressSeeksAndTheReleaseReportsIt) {
  set_numbered_cues(5);
  show(main_props());
  send({{"type", "keydown"}, {"code", "ControlLeft"}, {"ctrl", true}});
  EXPECT_TRUE(has_word(cls("#c1"), "seek-ready"));
  // The row must know its width before the press, because the fraction is taken from it: 100 of
  // 400 px gives 0.25, and the move to 300 px gives 0.75.
  fire(node("#c1"), EventType::resize, core::ResizeEvent{400, 50});
  fire(node("#c1"), EventType::mousedown, pointer_at(100, 10));
  EXPECT_TRUE(has_word(cls("#c1"), "seeking"));
  EXPECT_EQ(page_->attribute(node("#c1"), "style"), "; --fill: 0.25");
  send({{"type", "mousemove"}, {"pageX", 300}, {"pageY", 10}});
  EXPECT_EQ(page_->attribute(node("#c1"), "style"), "; --fill: 0.75");
  send({{"type", "mouseup"}, {"button", 0}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"seek 1 0.750000"}));
  EXPECT_FALSE(has_word(cls("#c1"), "seeking"));

  // Ctrl let go mid-seek: no report.
  fire(node("#c2"), EventType::resize, core::ResizeEvent{400, 50});
  fire(node("#c2"), EventType::mousedown, pointer_at(100, 10));
  // Either Ctrl key ends the seek: ControlLeft went down, but the release names ControlRight. The
  // mouseup that follows adds no line, so calls_ still holds the first seek alone.
  send({{"type", "keyup"}, {"code", "ControlRight"}});
  EXPECT_FALSE(has_word(cls("#c2"), "seeking"));
  EXPECT_FALSE(has_word(cls("#c2"), "seek-ready"));
  send({{"type", "mouseup"}, {"button", 0}});
  EXPECT_EQ(calls_.size(), 1u);

  // Ctrl held on the handle: the drag is reported before the seek.
  send({{"type", "keydown"}, {"code", "ControlLeft"}, {"ctrl", true}});
  fire(node("#c2"), EventType::resize, core::ResizeEvent{400, 50});
  // With Ctrl down, a press on the handle starts a drag and a seek together, and one release ends
  // both. The item has not left its place, hence "moved 2 2", and 200 of 400 px gives 0.5.
  press_handle(2, 200, 10);
  send({{"type", "mouseup"}, {"button", 0}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"seek 1 0.750000", "moved 2 2", "seek 2 0.500000"}));
}

TEST_F(CueListTest, ListPasteHasNoIndexAndARowsPasteHasItsIndex) {
  set_numbered_cues(5);
  // A second set of props is kept back for the later show, since each show takes its argument
  // over.
  auto p = main_props();
  show(main_props());
  // Without copy and paste, a right click stores the point and draws nothing.
  const auto result = page_->fire(container(), EventType::contextmenu, pointer_at(30, 40));
  flush();
  EXPECT_TRUE(result.default_prevented);
  EXPECT_FALSE(page_->query_one(".context-menu-popup"));
  // Turned on, the list's menu opens at that point.
  p.copy_paste_enabled = true;
  // This renders into the same root, so the point stored by the earlier right click, 30 and 40, is
  // still there for the menu to open at.
  show(std::move(p));
  const NodeId popup = node(".cue-list .context-menu-popup");
  EXPECT_EQ(page_->attribute(popup, "style"), "left: 30px; top: 40px;");
  auto paste = page_->query(".cue-list .context-menu-popup .context-menu-item");
  ASSERT_EQ(paste.size(), 1u);
  EXPECT_EQ(page_->text_content(paste[0]), "Paste");
  fire(paste[0], EventType::click, pointer_at(1, 1));
  EXPECT_FALSE(page_->query_one(".context-menu-popup"));
  // A row's menu keeps its right click from the list.
  fire(node("#c3"), EventType::contextmenu, pointer_at(50, 60));
  // A single popup shows that the right click on the row did not also open the list's own menu.
  ASSERT_EQ(page_->query(".context-menu-popup").size(), 1u);
  EXPECT_EQ(page_->attribute(node(".context-menu-popup"), "style"), "left: 50px; top: 60px;");
  auto items = page_->query("#c3 .context-menu-item");
  ASSERT_EQ(items.size(), 2u);
  // The second of the row's two entries is the one that pastes, with the row's index.
  fire(items[1], EventType::click, pointer_at(1, 1));
  // The entry's click goes on to the row, as every row menu's does.
  EXPECT_EQ(calls_, (std::vector<std::string>{"paste", "paste 3", "select 3"}));
}

TEST_F(CueListTest, DropsReportTheirPathsInOrder) {
  set_numbered_cues(2);
  show(main_props());
  core::DragEvent drop;
  drop.paths = {"/show/a.wav", "/show/b b.flac", "/show/c.mp3"};
  // The drop lands on a row's overlay and is still reported by the list. The log joins the paths
  // with spaces, so "/show/b b.flac" is one path there, not two.
  const auto result = page_->fire(node(".cue-list .cue-row-overlay"), EventType::drop, drop);
  flush();
  EXPECT_TRUE(result.default_prevented);
  // A drop without paths still calls on_drop, with an empty vector, which is logged as a bare
  // "drop". An on_drop handler must therefore cope with no paths.
  page_->fire(container(), EventType::drop, core::DragEvent{});
  // A browser allows a drop only where dragover is cancelled, and cancelling dragstart keeps its
  // native drag from competing with the list's own.
  EXPECT_TRUE(page_->fire(container(), EventType::dragover, pointer_at(1, 1)).default_prevented);
  EXPECT_TRUE(page_->fire(container(), EventType::dragstart, pointer_at(1, 1)).default_prevented);
  flush();
  EXPECT_EQ(calls_,
            (std::vector<std::string>{"drop /show/a.wav /show/b b.flac /show/c.mp3", "drop"}));

  // A settings list takes no files: its owner sets no on_drop, and the drop
  // changes nothing in the page either.
  calls_.clear();
  reactive::Signal<std::vector<model::Output>> outputs;
  std::vector<model::Output> two(2);
  two[0].id = "o1";
  two[0].name = "Main PA";
  two[1].id = "o2";
  two[1].name = "Monitors";
  outputs.set(std::move(two));
  CueListProps<model::Output> settings;
  settings.list_type = CueListType::Settings;
  settings.items = std::make_shared<ItemsStore<model::Output>>(
      [&outputs]() -> const std::vector<model::Output>& { return outputs.get(); });
  settings.on_select = [this](std::size_t i, bool) {
    calls_.push_back("select " + std::to_string(i));
  };
  settings.on_remove = [this](std::size_t i) { calls_.push_back("remove " + std::to_string(i)); };
  root_.reset();
  show(std::move(settings));
  const std::string before = page_->html();
  // The default is prevented even without an on_drop, because a browser would otherwise open the
  // dropped file in place of the page.
  EXPECT_TRUE(
      page_->fire(node(".cue-list .cue-row-overlay"), EventType::drop, drop).default_prevented);
  flush();
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(page_->html(), before);
  // The items store refers to the local outputs, so the list is unmounted while that signal still
  // exists.
  root_.reset();
}

TEST_F(CueListTest, RowCallbacksCarryTheItemIndex) {
  std::vector<model::Cue> cues;
  // Odd items are in the group and even ones have none, so item 3 is the second row drawn. A
  // callback that passed the row's place would report 1 instead of 3.
  for (int i = 0; i < 6; ++i) cues.push_back(cue("c" + std::to_string(i), i % 2 ? "odd" : ""));
  set_cues(std::move(cues));
  auto p = main_props();
  p.group_filter = "odd";
  show(std::move(p));
  auto buttons = page_->query("#c3 button");
  ASSERT_EQ(buttons.size(), 4u);
  // Of a row's four buttons the first plays and the last removes. Neither click adds a "select"
  // line, so button clicks do not go on to the row.
  fire(buttons[0], EventType::click, pointer_at(1, 1));
  fire(buttons[3], EventType::click, pointer_at(1, 1));
  PointerEvent shift = pointer_at(1, 1);
  shift.modifiers.shift = true;
  fire(node("#c5"), EventType::click, shift);
  EXPECT_EQ(calls_, (std::vector<std::string>{"play 3", "remove 3", "select 5 shift"}));
}

TEST_F(CueListTest, UnmountingRemovesThePageHandler) {
  set_numbered_cues(5);
  show(main_props());
  // Leaves a drag under way, so a handler that outlived the list would report a move at the
  // mouseup below.
  press_handle(1, 10, 10);
  std::size_t scripts_before = page_->scripts().size();
  root_.reset();
  flush();
  // Has to hold before back() is read: it proves that the last script was sent by the unmount and
  // not by the mount.
  ASSERT_GT(page_->scripts().size(), scripts_before);
  EXPECT_NE(page_->scripts().back().text.find("removeEventListener"), std::string::npos);
  // The page keeps its record of scripts after the unmount, so send still finds the old channel.
  // Neither message may lead to a callback.
  send({{"type", "keydown"}, {"code", "ControlLeft"}, {"ctrl", true}});
  send({{"type", "mouseup"}, {"button", 0}});
  EXPECT_TRUE(calls_.empty());
}

TEST_F(CueListTest, AStaleDragIsHandedOverAndTheMoveCommandIgnoresIt) {
  set_numbered_cues(500);
  show(main_props());
  // At 26000 px the rows 446 to 499 are drawn, which is what makes the handle of row 450 available
  // to press.
  measure(26000);
  press_handle(450, 10, 10);
  // Takes the dragged item away in mid-drag. The ghost cannot be drawn without it, but the release
  // still reports the old index, so the receiver of on_drag_finished has to check the range.
  set_numbered_cues(100);
  flush();
  EXPECT_FALSE(page_->query_one(".ghost"));
  send({{"type", "mouseup"}, {"button", 0}});
  EXPECT_EQ(calls_, (std::vector<std::string>{"moved 450 450"}));
  const auto ids = cue_ids();
  // With 100 cues left, index 450 is out of range. The three moves try it as both source and
  // target, as source only and as target only, each time with the source as the selection, and
  // none may change the order.
  store_->multi_selected.set({450});
  state::move_cues(*store_, 450, 450);
  state::move_cues(*store_, 450, 20);
  store_->multi_selected.set({20});
  state::move_cues(*store_, 20, 450);
  EXPECT_EQ(cue_ids(), ids);
}

}  // namespace
}  // namespace qv::ui::rows
