// The settings window on the headless page: its tabs, the list-and-detail
// frame over the control devices, and the general settings.
#include "ui/windows/settings/settings_window.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.h"
#include "remote/http_client.h"
#include "remote/server.h"
#include "runtime/asio.h"
#include "state/global_store.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/widgets/dropdown.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/tooltip.h"
#include "ui/windows/main/top_bar.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/settings/control_devices.h"
#include "ui/windows/settings/general_settings.h"
#include "ui/windows/settings/settings_list.h"
#include "ui/windows/window_host.h"
#include "ui/windows/window_openers.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows::settings_tests {
namespace {

using namespace std::chrono_literals;
using settings::device_type_for;
namespace icons = widgets::icons;

// A window without a screen. It only counts requests to close, and is_open() follows from that
// count, so a test can tell whether a key closed the window and how often.
struct Desktop final : DesktopWindow {
  bool is_open() const override { return closes == 0; }
  platform::shell::WindowGeometry geometry() const override { return {}; }
  bool is_fullscreen() const override { return false; }
  void leave_fullscreen() override {}
  bool is_visible() const override { return true; }
  bool is_minimised() const override { return false; }
  void focus() override {}
  void close() override { ++closes; }
  void set_keep_above(bool) override {}
  int closes = 0;
};

// Keeps each request for a window in the order it came and answers with a fresh Desktop, so tests
// check what was asked for without anything being opened.
struct Backend final : WindowBackend {
  std::vector<NewWindow> made;
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow window) override {
    // The request is moved into the list, so it can be read only from there afterwards.
    made.push_back(std::move(window));
    return std::make_shared<Desktop>();
  }
};

// The name follows from the id: device("a") is called "Device a".
model::ControlDevice device(std::string id, model::DeviceType type = model::NoDevice{}) {
  return model::ControlDevice{.id = id, .name = "Device " + id, .device_type = std::move(type)};
}

// Mounts the settings window on a headless page and drives it on the test's own thread. Nothing
// happens between steps by itself: handlers queue work on `io` and renders wait in the renderer
// until settle() runs both. The helpers that act on the page settle before they return; a test
// that fires an event directly has to do it itself.
class SettingsWindow : public ::testing::Test {
 protected:
  // Loading reads `initial` and saving appends to `saved`. A test that needs other starting
  // settings or another server changes those members and calls SetUp() again, which replaces the
  // store; this must happen before open(), since the window keeps the store it was given.
  void SetUp() override {
    state::SettingsPlace place{[this] { return initial; },
                               [this](const project::Settings& s) { saved.push_back(s); }};
    store = state::GlobalStore::create(server, std::move(place));
  }
  // Unmounts while the page, renderer and scope it uses are all still there.
  void TearDown() override { root.reset(); }

  void open() {
    host = std::make_shared<WindowHost>(store, io.get_executor(), backend, WindowContents{});
    // No interface scan is passed, so these tests do not depend on the network of the machine they
    // run on.
    host->contents.set(WindowKind::settings, [](const WindowProps& p) {
      return settings::settings_window(settings::SettingsWindowProps{p.store});
    });
    // Closing through the context reaches this object, so self->closes counts what Escape does to
    // the window under test.
    self = std::make_shared<Desktop>();
    auto context = std::make_shared<WindowContext>(WindowContext{.host = host, .self = self});
    scope = std::make_unique<core::Scope>();
    // The context must be in the scope before the mount, because the components look it up from
    // there while rendering.
    scope->provide(context);
    auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = host,
        .context = context,
        .kind = WindowKind::settings,
        .props = WindowProps{.store = store, .cue_index = 0, .cue_id = {}, .imports = nullptr},
        .window = nullptr,
        .centre_on = {},
    });
    root = renderer.mount(page, window_root(WindowRootProps{links}), scope.get());
    settle();
  }
  // Opens the window on first use, so a test can fill the store first and begin with its tab.
  // Later calls only switch tabs in the same window.
  void open_tab(std::string_view title) {
    if (!root) open();
    for (auto b : page->query("button.tab-btn")) {
      if (page->text_content(b) == title) return click(b);
    }
    ADD_FAILURE() << "no tab " << title;
  }
  // One pass is not enough, since a render can post work and that work can ask for another render;
  // ten rounds let such chains run out. restart() is needed each time because an io_context that
  // has run out of work stays stopped, and poll() would then return at once.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      io.restart();
      io.poll();
      renderer.flush();
    }
  }
  // The page may have been drawn anew when this returns, so look nodes up again instead of keeping
  // ids across a click.
  void click(core::NodeId node) {
    page->fire(node, core::EventType::click, core::PointerEvent{});
    settle();
  }
  core::NodeId button_with(std::string_view icon) {
    for (auto b : page->query("button")) {
      if (page->html(b).find(icon) != std::string::npos) return b;
    }
    ADD_FAILURE() << "no button " << icon;
    return 0;
  }
  // The button whose hint is `hint`: its title without a tooltip store, else
  // what the window's tooltip shows while the pointer is over it.
  core::NodeId hinted(std::string_view hint) {
    for (auto b : page->query("button")) {
      if (page->attribute(b, "title").value_or("") == hint) return b;
      // Without a title the hint is known only by hovering, so each button is pointed at in turn
      // and the tooltip read.
      page->fire(b, core::EventType::pointerenter, core::PointerEvent{});
      settle();
      auto tip = page->query_one(".tooltip");
      // The text alone proves nothing, because a hidden tooltip keeps its last text; it counts
      // only while it is opaque.
      const bool match =
          tip && page->text_content(*tip) == hint &&
          page->attribute(*tip, "style").value_or("").find("opacity: 1") != std::string::npos;
      // The pointer leaves before the result is used, so neither the next button nor the test
      // starts with a tooltip showing.
      page->fire(b, core::EventType::pointerleave, core::PointerEvent{});
      settle();
      if (match) return b;
    }
    ADD_FAILURE() << "no button with the hint " << hint;
    return 0;
  }
  // Sends the message to every open channel found, so the window, a dropdown and a dialog can each
  // get the key, and the tests see which of them acts. The first eight numbers are tried even if
  // closed, because an open channel may follow a closed one: with 0 closed and 3 open, 3 is still
  // reached. From 8 on, the first closed number ends the loop.
  void key(const nlohmann::json& message) {
    for (std::size_t i = 0; page->channel_open(i) || i < 8; ++i) {
      if (page->channel_open(i)) page->send_on_channel(i, message);
    }
    settle();
  }
  // Takes a key code as a browser names it, such as "ArrowDown". Shift is always sent as not held.
  void key(const char* code, bool ctrl = false, bool meta = false) {
    key(nlohmann::json{
        {"type", "keydown"}, {"code", code}, {"ctrl", ctrl}, {"shift", false}, {"meta", meta}});
  }
  std::vector<std::string> texts(std::string_view selector) const {
    std::vector<std::string> out;
    for (auto n : page->query(selector)) out.push_back(page->text_content(n));
    return out;
  }
  // The grid's own cells, in order (a cell's markup holds its descendants'
  // and is longer than theirs).
  std::vector<core::NodeId> cells() const {
    std::vector<core::NodeId> out;
    std::string top;
    // This matches every element with a class at any depth, not just the cells, so the nested ones
    // are dropped below.
    for (auto n : page->query(".grid-2-stretch [class]")) {
      std::string html = page->html(n);
      // `top` is the markup of the last cell kept. A label cell holding an icon is followed by
      // that icon, whose shorter markup occurs in it, so the icon is skipped. A neighbouring cell
      // with identical markup is not shorter and is kept.
      if (!top.empty() && top.size() > html.size() && top.find(html) != std::string::npos) continue;
      out.push_back(n);
      top = std::move(html);
    }
    return out;
  }
  // The texts of the grid's label cells.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (auto n : cells()) {
      auto cls = page->attribute(n, "class").value_or("");
      // Labels come in two forms: plain ones with exactly the class "label", and those of the
      // General tab, whose style spreads the text and its help icon apart.
      if (cls == "label" || cls.find("space-between") != std::string::npos) {
        out.push_back(page->text_content(n));
      }
    }
    return out;
  }
  // The drawn rows, without a drag's ghost.
  std::vector<core::NodeId> rows() const {
    std::vector<core::NodeId> out;
    for (auto r : page->query(".cue-row")) {
      if (page->attribute(r, "class").value_or("").find("ghost") == std::string::npos) {
        out.push_back(r);
      }
    }
    return out;
  }
  // Gives the number of rows when none is selected. For an empty list that is 0, so a test on an
  // empty list has to check the missing detail as well.
  std::size_t selected_row() const {
    auto rows = this->rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (page->attribute(rows[i], "class").value_or("").find("selected") != std::string::npos) {
        return i;
      }
    }
    return rows.size();
  }
  // Searches from the newest script back and passes over unrelated ones. The result is empty if no
  // scroll was ever asked for, in which case a search in it for an id fails too.
  std::string last_scroll_script() const {
    for (auto it = page->scripts().rbegin(); it != page->scripts().rend(); ++it) {
      if (it->text.find("scrollIntoView") != std::string::npos) return it->text;
    }
    return {};
  }
  // Reads the store at each call, so it shows what was really written and not what the page
  // displays.
  const std::vector<model::ControlDevice>& devices() const {
    return store->project.peek().control_devices;
  }
  bool dialog_open() const { return store && page->query_one(".alert-card").has_value(); }
  std::vector<std::string> device_ids() const {
    std::vector<std::string> out;
    for (const auto& d : devices()) out.push_back(d.id);
    return out;
  }
  // Replaces the whole list behind the window's back, as loading another project would, and lets
  // the window catch up.
  void set_devices(std::vector<model::ControlDevice> list) {
    store->project.update([&](model::Project& p) { p.control_devices = std::move(list); });
    settle();
  }

  // Read when the store is created; changing it later has no effect without another SetUp().
  project::Settings initial;
  // One entry for each save, oldest first, so its size tells how many saves an action caused.
  std::vector<project::Settings> saved;
  std::shared_ptr<state::RemoteServer> server = std::make_shared<window_tests::NoRemoteServer>();
  // Declared before the renderer and the root, which work through its executor, so that it is
  // destroyed after them.
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store;
  Backend backend;
  std::shared_ptr<WindowHost> host;
  std::shared_ptr<Desktop> self;
  // The root is mounted with a plain pointer to this scope, so the scope is declared before it and
  // goes after it.
  std::unique_ptr<core::Scope> scope;
  std::unique_ptr<core::Root> root;
};

TEST_F(SettingsWindow, TheTopBarOpensItInTheCueEditorsSlot) {
  host = std::make_shared<WindowHost>(store, io.get_executor(), backend, WindowContents{});
  auto context = std::make_shared<WindowContext>(WindowContext{.host = host, .self = {}});
  // Declared before the bar, which is mounted below it and must be gone first.
  core::Scope window;
  window.provide(context);
  auto links = std::make_shared<const TopBarLinks>(
      TopBarLinks{.store = store, .imports = {}, .go_links = {}, .dialogs = nullptr});
  auto bar = renderer.mount(page, top_bar(TopBarProps{links}), &window);
  settle();
  click(hinted("Settings"));
  click(hinted("Settings"));
  // The second click asks the backend again instead of being dropped because a window was already
  // made.
  ASSERT_EQ(backend.made.size(), 2u);
  EXPECT_EQ(backend.made[0].kind, WindowKind::settings);
  EXPECT_EQ(backend.made[0].options.title, "Quorvelle - Settings");
  EXPECT_EQ(backend.made[1].kind, WindowKind::settings);
}

TEST_F(SettingsWindow, FourTabsTheFirstShown) {
  open();
  EXPECT_EQ(texts("button.tab-btn"),
            (std::vector<std::string>{"Outputs", "Control Devices", "Timecode", "General"}));
  EXPECT_EQ(texts("button.tab-btn.active"), (std::vector<std::string>{"Outputs"}));
  // The tab bar sits inside the container, not beside it.
  EXPECT_TRUE(page->query_one(".container .tab-bar").has_value());
}

TEST_F(SettingsWindow, EscapeClosesAnOpenDropdownFirstThenTheWindow) {
  set_devices({device("a")});
  open_tab("Control Devices");
  auto dropdowns = page->query(".dropdown-container button");
  ASSERT_FALSE(dropdowns.empty());
  click(dropdowns[0]);
  // The open list is looked for apart from its button, as the two have different classes.
  ASSERT_TRUE(page->query_one(".dropdown-global").has_value()) << page->html();
  key("Escape");
  // The first Escape is used up by the dropdown, so the close count stays 0; only the second
  // reaches the window.
  EXPECT_FALSE(page->query_one(".dropdown-global").has_value());
  EXPECT_EQ(self->closes, 0);
  key("Escape");
  EXPECT_EQ(self->closes, 1);
}

TEST_F(SettingsWindow, EscapeWithAQuestionOpenGoesToTheDialog) {
  set_devices({device("a")});
  open_tab("Control Devices");
  key("Delete");
  // The question has to be open before Escape, or the key would close the window and the checks
  // below would mean nothing.
  ASSERT_TRUE(dialog_open());
  key("Escape");
  EXPECT_FALSE(dialog_open());
  EXPECT_EQ(self->closes, 0);
  EXPECT_EQ(devices().size(), 1u);
}

// The selection is a row number that starts at 0, even with no rows. The first device added
// therefore appears selected, and the second goes below it without taking the selection.
TEST_F(SettingsWindow, AddMakesANoneDeviceAndKeepsTheSelection) {
  open_tab("Control Devices");
  EXPECT_FALSE(page->query_one(".grid-2-stretch").has_value());  // no detail
  click(hinted("Add new device"));
  click(hinted("Add new device"));
  ASSERT_EQ(devices().size(), 2u);
  EXPECT_EQ(devices()[0].name, "New Control Device");
  EXPECT_TRUE(std::holds_alternative<model::NoDevice>(devices()[0].device_type));
  EXPECT_EQ(selected_row(), 0u);
  // A device without a type has no rows of its own, which leaves only the type dropdown.
  EXPECT_EQ(labels(), (std::vector<std::string>{"Device Type"}));
}

TEST_F(SettingsWindow, ArrowKeysClampAndScrollOnlyToRowsThatExist) {
  open_tab("Control Devices");
  key("ArrowDown");  // empty list
  key("ArrowUp");
  EXPECT_EQ(selected_row(), 0u);
  EXPECT_FALSE(page->query_one(".grid-2-stretch").has_value());
  // A scroll script ran all the same, but with an id that no row bears, so it finds nothing to
  // scroll to.
  EXPECT_NE(last_scroll_script().find("getElementById(\"\")"), std::string::npos);

  set_devices({device("a"), device("b"), device("c")});
  // This asks for row -1. The selection is held at 0, while the scroll looks up the unclamped
  // number and so finds no id.
  key("ArrowUp");  // at 0
  EXPECT_EQ(selected_row(), 0u);
  EXPECT_NE(last_scroll_script().find("getElementById(\"\")"), std::string::npos);
  key("ArrowDown");
  EXPECT_EQ(selected_row(), 1u);
  // Row 1 exists, so this time the script names its device.
  EXPECT_NE(last_scroll_script().find("getElementById(\"b\")"), std::string::npos);
  key("ArrowDown");
  // This asks for row 3 of three: the selection stays at 2 and the script again gets an empty id.
  key("ArrowDown");  // on the last row
  EXPECT_EQ(selected_row(), 2u);
  EXPECT_NE(last_scroll_script().find("getElementById(\"\")"), std::string::npos);
}

TEST_F(SettingsWindow, RowClickSelectsAndShiftIsIgnored) {
  set_devices({device("a"), device("b")});
  open_tab("Control Devices");
  auto rows = this->rows();
  ASSERT_EQ(rows.size(), 2u);
  // Fired directly because click() sends no modifiers.
  core::PointerEvent shift_click;
  shift_click.modifiers.shift = true;
  page->fire(rows[1], core::EventType::click, shift_click);
  settle();
  EXPECT_EQ(selected_row(), 1u);
  // One label means the detail of a single device without a type, so no range was selected.
  EXPECT_EQ(labels().size(), 1u);
}

TEST_F(SettingsWindow, RemovalKeysAskAndOnlyDeleteRemoves) {
  set_devices({device("a"), device("b"), device("c")});
  open_tab("Control Devices");
  struct Case {
    const char* code;
    bool ctrl;
    bool meta;
    bool asks;
  };
  // The order is Backspace alone, Meta+Backspace, Delete, Ctrl+Backspace. Only the last two may
  // ask.
  for (const Case& c :
       {Case{"Backspace", false, false, false}, Case{"Backspace", false, true, false},
        Case{"Delete", false, false, true}, Case{"Backspace", true, false, true}}) {
    key(c.code, c.ctrl, c.meta);
    EXPECT_EQ(dialog_open(), c.asks) << c.code << c.ctrl << c.meta;
    if (dialog_open()) {
      EXPECT_NE(page->html().find("Delete Control Device"), std::string::npos);
      // The question has to go before the next case, whose key would otherwise meet an open
      // dialog.
      key("Escape");  // cancels
    }
  }
  EXPECT_EQ(devices().size(), 3u);
  // Nothing moved the selection, so the device asked about is still the first, a.
  key("Backspace", true);
  key("Enter");
  EXPECT_EQ(device_ids(), (std::vector<std::string>{"b", "c"}));
}

// Row 2 of three is selected and removed, so the number is brought down to 1, the last of the two
// left.
TEST_F(SettingsWindow, RemovingTheSelectedLastRowSelectsTheNewLastWithoutScrolling) {
  set_devices({device("a"), device("b"), device("c")});
  open_tab("Control Devices");
  key("ArrowDown");
  key("ArrowDown");
  key("Delete");
  key("Enter");
  EXPECT_EQ(device_ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(selected_row(), 1u);
  // The second ArrowDown had scrolled to c, so the empty id here shows that a later script ran and
  // that it did not scroll to b.
  EXPECT_NE(last_scroll_script().find("getElementById(\"\")"), std::string::npos);
}

// The button in a row asks about that row, here a, while c is the one selected.
TEST_F(SettingsWindow, RemovingARowAboveKeepsTheSelectedNumber) {
  set_devices({device("a"), device("b"), device("c")});
  open_tab("Control Devices");
  key("ArrowDown");
  key("ArrowDown");  // c
  core::NodeId remove = 0;
  // A row carries its device's id as its element id. It may hold several buttons, so the one with
  // the delete icon is picked.
  for (auto b : page->query("#a button")) {
    if (page->html(b).find(icons::DELETE) != std::string::npos) remove = b;
  }
  ASSERT_NE(remove, 0u);
  click(remove);
  key("Enter");
  EXPECT_EQ(device_ids(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(selected_row(), 1u);  // the same number, now c
}

// The question remembers the device and not its row. It was asked about b in row 1; after the
// change b is in row 2, and it is still b that goes, while c, now in row 1, stays.
TEST_F(SettingsWindow, YesRemovesTheItemAskedAboutWhereverItIsNow) {
  set_devices({device("a"), device("b"), device("c")});
  open_tab("Control Devices");
  key("ArrowDown");  // b
  key("Delete");
  set_devices({device("x"), device("c"), device("b")});  // another project came in
  key("Enter");
  EXPECT_EQ(device_ids(), (std::vector<std::string>{"x", "c"}));

  key("Delete");  // asks about c (index 1)
  // Neither new device is c, so confirming removes nothing, even though row 1 exists again.
  set_devices({device("y"), device("z")});
  key("Enter");
  EXPECT_EQ(device_ids(), (std::vector<std::string>{"y", "z"}));
}

TEST(SettingsScrollScript, TheIdGoesInAsAJsonLiteral) {
  const std::string script = settings::scroll_row_script("x');window.__x=1;('\u2028");
  EXPECT_EQ(script,
            "const row = document.getElementById(\"x');window.__x=1;('\\u2028\");\nif (row) "
            "{\nrow.scrollIntoView({ behavior: 'instant', block: 'nearest' });\n}");
}

// Requests below 0 give 0 and requests past the end give the last index: 3 of 3 gives 2. A length
// of 0 also gives 0, which is no valid index, so callers must still check for an empty list. The
// two extreme values guard against overflow in the arithmetic.
TEST(SettingsIndex, ClampsInSigned32Bits) {
  struct Case {
    std::int32_t requested;
    std::size_t len;
    std::size_t expected;
  };
  for (const Case& c : {Case{-1, 3, 0}, Case{0, 0, 0}, Case{-1, 0, 0}, Case{3, 3, 2}, Case{1, 3, 1},
                        Case{INT32_MIN, 3, 0}, Case{INT32_MAX, 3, 2}}) {
    EXPECT_EQ(settings::clamped_index(c.requested, c.len), c.expected)
        << c.requested << " of " << c.len;
  }
}

TEST(DeviceTypeChange, FollowsTheTable) {
  model::GrandMA3Config ma3{.ip = "10.0.0.1", .port = "9000"};
  // The address is carried over between the two MA types, but the port has no place in GrandMA2.
  auto ma2 = device_type_for(ma3, "GrandMA2");
  EXPECT_EQ(ma2,
            model::DeviceType(model::GrandMA2Config{.ip = "10.0.0.1", .user = "", .pass = ""}));
  // Going back keeps the address again, while the port comes out as 8000: the 9000 typed earlier
  // was lost on the way.
  EXPECT_EQ(device_type_for(ma2, "GrandMA3"),
            model::DeviceType(model::GrandMA3Config{.ip = "10.0.0.1", .port = "8000"}));

  model::BehringerConfig wing;
  wing.ip = "1.2.3.4";
  wing.osc_play = "/mine";
  wing.osc_transport = true;
  // Choosing the type a device already has changes nothing, so its own values such as /mine
  // survive.
  EXPECT_EQ(device_type_for(wing, "BehringerWing"), model::DeviceType(wing));
  EXPECT_EQ(device_type_for(ma3, "GrandMA3"), model::DeviceType(ma3));
  // Between these types nothing is carried over, not even the address 1.2.3.4.
  auto osc = device_type_for(wing, "OSC");
  EXPECT_EQ(osc, model::DeviceType(model::OscConfig{.ip = "", .port = "7000"}));
  EXPECT_EQ(device_type_for(osc, "BehringerWing"), model::DeviceType(model::BehringerConfig{}));
  EXPECT_EQ(device_type_for(wing, "AllenHeathSQ"), model::DeviceType(model::AllenHeathSQConfig{}));
  // The text must match exactly, including case and spaces: "grandma2" and "OSC " both give a
  // device without a type.
  for (const char* unknown : {"None", "", "grandma2", "<b>", "OSC "}) {
    EXPECT_EQ(device_type_for(wing, unknown), model::DeviceType(model::NoDevice{})) << unknown;
  }
}

TEST_F(SettingsWindow, EachTypeShowsItsRows) {
  model::BehringerConfig wing_on;
  wing_on.osc_transport = true;
  struct Case {
    model::DeviceType type;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {model::NoDevice{}, {}},
      {model::GrandMA2Config{}, {"IP", "User", "Password"}},
      {model::GrandMA3Config{}, {"IP", "OSC Port"}},
      {model::BehringerConfig{}, {"IP", "OSC Transport"}},
      {wing_on, {"IP", "OSC Transport", "Play", "Stop", "Next", "Previous"}},
      {model::AllenHeathSQConfig{}, {"IP", "MIDI Transport"}},
      {model::OscConfig{}, {"IP", "OSC Port"}},
  };
  open_tab("Control Devices");
  for (const auto& c : cases) {
    // The id stays "d" throughout, so the rows have to follow the type alone and not a change of
    // device.
    set_devices({device("d", c.type)});
    // The type row is there for every type and comes first; the rows in the table follow it.
    std::vector<std::string> expected{"Device Type"};
    expected.insert(expected.end(), c.labels.begin(), c.labels.end());
    EXPECT_EQ(labels(), expected);
  }
}

TEST_F(SettingsWindow, FieldsWriteTheirDeviceOnlyWhileTheTypeMatches) {
  set_devices({device("d", model::GrandMA2Config{})});
  open_tab("Control Devices");
  // In the order of the rows: address, user, password.
  auto inputs = page->query(".grid-2-stretch input");
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(page->attribute(inputs[2], "type").value_or(""), "password");
  page->fire(inputs[0], core::EventType::input, core::TextEvent{"10.1.1.1"});
  // Quotes, an angle bracket and a line separator have to reach the store unchanged.
  page->fire(inputs[2], core::EventType::input, core::TextEvent{"s<e\"cret\u2028"});
  settle();
  const auto& ma2 = std::get<model::GrandMA2Config>(devices()[0].device_type);
  EXPECT_EQ(ma2.ip, "10.1.1.1");
  EXPECT_EQ(ma2.pass, "s<e\"cret\u2028");

  // The field is still there, but the device changed type meanwhile.
  store->project.update(
      [](model::Project& p) { p.control_devices[0].device_type = model::GrandMA3Config{}; });
  // Nothing has settled since the update, so the old user field is still on the page and its
  // handler still runs. It must notice that the device is no longer a GrandMA2 and write nothing.
  page->fire(inputs[1], core::EventType::input, core::TextEvent{"user"});
  settle();
  // Equal to a default configuration, so the typed text ended up in no field of the new type.
  EXPECT_EQ(devices()[0].device_type, model::DeviceType(model::GrandMA3Config{}));

  auto name = page->query_one("input.text-center");
  ASSERT_TRUE(name);
  page->fire(*name, core::EventType::input, core::TextEvent{"<b>Desk</b>"});
  settle();
  EXPECT_EQ(devices()[0].name, "<b>Desk</b>");
  // The stored name keeps its brackets, but the markup must not contain them as a tag.
  EXPECT_EQ(page->html().find("<b>Desk"), std::string::npos);  // shown as text
}

TEST_F(SettingsWindow, PasswordShowsOnlyWhenAskedFor) {
  set_devices({device("d", model::GrandMA2Config{.ip = "", .user = "", .pass = "pw"})});
  open_tab("Control Devices");
  // Looked up at each use, because showing or hiding the password draws the field again.
  auto field = [&] { return page->query(".grid-2-stretch input")[2]; };
  EXPECT_EQ(page->attribute(field(), "type").value_or(""), "password");
  // The button's hint changes with its state, so finding it by the other hint already shows that
  // the first click worked.
  click(hinted("Show password"));
  EXPECT_EQ(page->attribute(field(), "type").value_or(""), "text");
  click(hinted("Hide password"));
  EXPECT_EQ(page->attribute(field(), "type").value_or(""), "password");
}

// The tests find the transport button by this text, so it must match the window's hint to the
// letter.
constexpr std::string_view kOscHint =
    "Listen for the OSC addresses below (assign Wing user buttons to GPIO A-D push, or any other "
    "control) to play/stop/select cues";

TEST_F(SettingsWindow, WingTransportRowsHideWhileTheirValuesStay) {
  model::BehringerConfig wing;
  wing.osc_play = "/p";
  set_devices({device("d", wing)});
  open_tab("Control Devices");
  auto transport = hinted(kOscHint);
  EXPECT_EQ(page->text_content(transport), "Disabled");
  click(transport);
  // Seven are the type, the address, the transport switch and the four command rows; switching off
  // leaves the first three.
  EXPECT_EQ(labels().size(), 7u);
  EXPECT_EQ(page->text_content(hinted(kOscHint)), "Enabled");
  click(hinted(kOscHint));
  EXPECT_EQ(labels().size(), 3u);
  // Hiding the rows does not clear them, so switching on again brings the typed address back.
  EXPECT_EQ(std::get<model::BehringerConfig>(devices()[0].device_type).osc_play, "/p");

  set_devices({device("d", model::AllenHeathSQConfig{})});
  // The other mixer's switch has a different hint and writes a different field.
  click(hinted("Play = play selected cue, Stop = stop all, FFwd/Rew = select next/previous cue"));
  EXPECT_TRUE(std::get<model::AllenHeathSQConfig>(devices()[0].device_type).midi_transport);
}

TEST_F(SettingsWindow, TheTypeDropdownChangesTheType) {
  set_devices({device("d", model::GrandMA3Config{.ip = "1.1.1.1", .port = "9000"})});
  open_tab("Control Devices");
  // The type dropdown is the first one in the tab.
  click(page->query(".dropdown-container button")[0]);
  auto entries = page->query(".dropdown-global .dropdown-link");
  std::vector<std::string> shown;
  for (auto e : entries) shown.push_back(page->text_content(e));
  EXPECT_EQ(shown, (std::vector<std::string>{"None", "GrandMA2", "GrandMA3", "BehringerWing",
                                             "AllenHeathSQ", "OSC"}));
  ASSERT_EQ(entries.size(), 6u);
  // Entry 1 is GrandMA2. The address is kept, as in the table of type changes, while the port 9000
  // goes.
  click(entries[1]);
  EXPECT_EQ(devices()[0].device_type,
            model::DeviceType(model::GrandMA2Config{.ip = "1.1.1.1", .user = "", .pass = ""}));
  EXPECT_EQ(devices()[0].name, "Device d");
}

// The General tab.
class GeneralTab : public SettingsWindow {
 protected:
  void show() { open_tab("General"); }
  const project::Settings& settings() const { return store->settings.peek(); }
  // The control beside the label, as the grid holds them.
  core::NodeId control(std::string_view label) {
    auto all = cells();
    // A row is two neighbouring cells, the label and then its control, so the last cell can never
    // be a label and is left out.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
      if (page->attribute(all[i], "class").value_or("").find("space-between") !=
              std::string::npos &&
          page->text_content(all[i]) == label) {
        return all[i + 1];
      }
    }
    ADD_FAILURE() << "no row " << label;
    return 0;
  }
  std::string shown(std::string_view label) {
    auto c = control(label);
    // Seven characters are just enough for "<button". A cell that is itself a button shows its
    // state as its text; otherwise the texts of the pressed buttons in it are joined, which gives
    // an empty string when none is pressed.
    std::string tag = page->html(c).substr(0, 7);
    if (tag.starts_with("<button")) return page->text_content(c);
    std::string out;
    for (auto b : page->query("button.toggled")) {
      // The query covers the whole page, so a button counts as belonging to the cell when its
      // markup occurs in the cell's.
      if (page->html(c).find(page->html(b)) != std::string::npos) out += page->text_content(b);
    }
    return out;
  }
  // An empty text finds a button that carries only an icon, such as the one that reveals the
  // remote password.
  core::NodeId button_in(std::string_view label, std::string_view text) {
    auto c = control(label);
    for (auto b : page->query("button")) {
      if (page->text_content(b) == text && page->html(c).find(page->html(b)) != std::string::npos)
        return b;
    }
    ADD_FAILURE() << "no " << text << " in " << label;
    return 0;
  }
  core::NodeId input_in(std::string_view label) {
    auto c = control(label);
    for (auto i : page->query("input")) {
      if (page->html(c).find(page->html(i)) != std::string::npos) return i;
    }
    ADD_FAILURE() << "no input in " << label;
    return 0;
  }
  // The text is the field's whole new content, as after a keystroke, not something added to what
  // was there.
  void type(core::NodeId field, std::string text) {
    page->fire(field, core::EventType::input, core::TextEvent{std::move(text)});
    settle();
  }
};

TEST_F(GeneralTab, RowsLabelsAndHelpTextsInOrder) {
  show();
  std::vector<std::string> labels;
  // The expected labels come from the table itself, so the page is checked for leaving out,
  // repeating or reordering a row.
  for (const auto& row : settings::kGeneralRows) labels.emplace_back(row.label);
  EXPECT_EQ(this->labels(), labels);
  EXPECT_EQ(page->query(".grid-2-stretch .cue-row-separator.grid-track-span-2").size(), 3u);
  EXPECT_EQ(page->query(".grid-2-stretch .icon img").size(), 16u);
  EXPECT_EQ(settings::kGeneralRows[10].help,
            "Used when the device supports it for better sample rate conversion, e.g. 96k picks "
            "48k on a 44.1/48k device. Also keeps networked audio interfaces from switching rate "
            "on play.");
  EXPECT_EQ(settings::kGeneralRows[0].help,
            "Dark theme for dim venues so the screen isn't too bright; Light theme for outdoor use "
            "in sunlight.");
}

TEST_F(GeneralTab, DefaultsShowAsTheyAre) {
  show();
  EXPECT_EQ(shown("Dark Mode"), "Disabled");
  EXPECT_EQ(shown("UI Size"), "Normal");
  EXPECT_EQ(shown("Select Next Cue on Play"), "Enabled");
  EXPECT_EQ(shown("Multiplay"), "Enabled");
  // Dropdown cells are read by their text, since shown() looks only for a button or pressed
  // buttons.
  EXPECT_EQ(page->text_content(control("Cue Text Visibility")), "Dynamic");
  EXPECT_EQ(shown("Normalize Loudness on Import"), "Enabled");
  EXPECT_EQ(shown("Trim Silence on Import"), "Enabled");
  EXPECT_EQ(page->text_content(control("Buffer Size")), "512");
  EXPECT_EQ(page->text_content(control("Preferred Samplerate")), "48000");
  EXPECT_EQ(shown("Decode Ahead Time"), "Medium");
  EXPECT_EQ(shown("Backup Output Mode"), "Auto");
  // The property is what the field holds now; the attribute would be only its markup.
  EXPECT_EQ(page->property(input_in("Server Port"), "value"), core::PropValue(std::string("8080")));
  EXPECT_EQ(page->attribute(input_in("Remote Password"), "type").value_or(""), "password");
  EXPECT_EQ(shown("Discovery Broadcast"), "Enabled");
  EXPECT_EQ(page->property(input_in("Target Loudness (LUFS)"), "value"),
            core::PropValue(std::string("-23.0")));
  EXPECT_EQ(page->property(input_in("Silence Threshold (dB)"), "value"),
            core::PropValue(std::string("-60.0")));
}

TEST_F(GeneralTab, TogglesAndChoicesWriteAndSave) {
  show();
  // The cell of an on/off setting is itself the button, so the control can be clicked directly.
  click(control("Dark Mode"));
  EXPECT_TRUE(settings().dark_mode);
  EXPECT_EQ(shown("Dark Mode"), "Enabled");
  click(control("Multiplay"));
  EXPECT_FALSE(settings().multiplay);
  click(control("Select Next Cue on Play"));
  EXPECT_FALSE(settings().select_next_cue_on_play);
  click(control("Normalize Loudness on Import"));
  EXPECT_FALSE(settings().normalize_loudness_on_import);
  click(control("Normalize Loudness on Import"));
  EXPECT_TRUE(settings().normalize_loudness_on_import);
  click(control("Trim Silence on Import"));
  EXPECT_FALSE(settings().trim_silence_on_import);
  click(button_in("UI Size", "Tiny"));
  EXPECT_EQ(settings().ui_size, model::UiSize::Tiny);
  click(button_in("Backup Output Mode", "Redundant"));
  EXPECT_EQ(settings().backup_mode, project::BackupMode::Redundant);
  EXPECT_EQ(shown("Backup Output Mode"), "Redundant");
  // Eight clicks, eight saves: each change is saved at once, and the two that undo each other are
  // not merged.
  EXPECT_EQ(saved.size(), 8u);
  EXPECT_EQ(saved.back(), settings());
}

TEST_F(GeneralTab, DecodeAheadStoresExactMillisAndShowsNoneForOthers) {
  // Five seconds is none of the three choices of 1, 3 and 10 seconds, so no button may appear
  // pressed.
  initial.decode_ahead_time = model::Duration::from_seconds(5);
  // The store built before the test body has already read the defaults, so it is built again.
  SetUp();
  show();
  EXPECT_EQ(shown("Decode Ahead Time"), "");
  for (auto [text, ms] : {std::pair{"Short", 1000}, {"Long", 10000}, {"Medium", 3000}}) {
    click(button_in("Decode Ahead Time", text));
    EXPECT_EQ(settings().decode_ahead_time, model::Duration::from_millis(ms)) << text;
    EXPECT_EQ(shown("Decode Ahead Time"), text);
  }
}

TEST_F(GeneralTab, DropdownsStoreTheChosenValue) {
  show();
  auto choose = [&](std::string_view label, std::size_t entry) {
    auto c = control(label);
    for (auto b : page->query(".dropdown-container button")) {
      if (page->html(c).find(page->html(b)) != std::string::npos) {
        click(b);
        // The click has drawn the page anew, so the remaining buttons of this query are not looked
        // at.
        break;
      }
    }
    auto entries = page->query(".dropdown-global .dropdown-link");
    // Leaves only the lambda on failure; the checks after the call still run and fail by
    // themselves.
    ASSERT_GT(entries.size(), entry) << label;
    click(entries[entry]);
  };
  choose("Buffer Size", 5);
  EXPECT_EQ(settings().buffer_size, 2048u);
  choose("Preferred Samplerate", 3);
  EXPECT_EQ(settings().preferred_samplerate, 96000u);
  choose("Cue Text Visibility", 1);
  EXPECT_EQ(settings().cue_text_visibility, model::CueTextVisibility::Hide);
  EXPECT_EQ(page->text_content(control("Cue Text Visibility")), "Hide");
}

TEST(GeneralSettingsText, ValuesOutsideTheListsTakeTheFallbacks) {
  // 4294967296 is one more than 32 bits can hold. Signs, spaces and trailing letters are refused
  // as well, so the whole text must be digits.
  for (const char* bad : {"", "-1", "4294967296", "12ab", "+64", " 64"}) {
    EXPECT_FALSE(settings::parse_u32(bad)) << bad;
  }
  EXPECT_EQ(settings::parse_u32("4294967295"), 4294967295u);
  EXPECT_EQ(settings::visibility_from_text("Show"), model::CueTextVisibility::Show);
  EXPECT_EQ(settings::visibility_from_text("Hide"), model::CueTextVisibility::Hide);
  // Only the two exact words are recognised; a different case or anything around them gives
  // Dynamic.
  for (const char* other : {"Dynamic", "", "show", "<Hide>"}) {
    EXPECT_EQ(settings::visibility_from_text(other), model::CueTextVisibility::Dynamic) << other;
  }
  // The second argument is in nanoseconds. 999,999 of them fall one short of a millisecond and are
  // dropped, giving 5000, while 3,000,000 make exactly 3.
  EXPECT_EQ(settings::whole_millis(model::Duration(5, 999'999)), 5000u);
  EXPECT_EQ(settings::whole_millis(model::Duration(0, 3'000'000)), 3u);
}

TEST_F(GeneralTab, SteppersClampThroughTheirRanges) {
  show();
  struct Case {
    std::string_view label;
    std::string typed;
    double stored;
  };
  // The loudness is held between -36 and -6 and the threshold between -90 and -20: typing -5
  // stores -6, and -100 stores -90. Each setting also has a case inside its range that must pass
  // unchanged.
  for (const Case& c :
       {Case{"Target Loudness (LUFS)", "-5", -6.0}, Case{"Target Loudness (LUFS)", "-40", -36.0},
        Case{"Target Loudness (LUFS)", "-20", -20.0}, Case{"Silence Threshold (dB)", "-100", -90.0},
        Case{"Silence Threshold (dB)", "0", -20.0}, Case{"Silence Threshold (dB)", "-45", -45.0}}) {
    // The steppers are sent a change event, as when an entry is finished, unlike the text fields,
    // which get an input event for each keystroke.
    page->fire(input_in(c.label), core::EventType::change, core::TextEvent{c.typed});
    settle();
    const double now = c.label.starts_with("Target") ? settings().target_loudness
                                                     : settings().silence_threshold_db;
    EXPECT_EQ(now, c.stored) << c.label << " " << c.typed;
  }
}

TEST_F(GeneralTab, ServerPortStoresEachParsedKeystroke) {
  show();
  auto port = input_in("Server Port");
  std::vector<std::uint16_t> ports;
  // There is no waiting for the end of the typing: the half-typed 8, 80 and 808 are stored and
  // saved too.
  for (std::string typed : {"8", "80", "808", "8080"}) {
    type(port, typed);
    ports.push_back(settings().server_port);
  }
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{8, 80, 808, 8080}));
  EXPECT_EQ(saved.size(), 4u);
  // 70000 is above 65535 and is refused, so 7000 stays and only four more saves are made.
  for (std::string typed : {"7", "70", "700", "7000", "70000"}) type(port, typed);
  EXPECT_EQ(settings().server_port, 7000);
  EXPECT_EQ(saved.size(), 8u);
  // Empty text, zero, a minus sign, a doubled plus and spaces leave the stored port alone.
  for (std::string typed : {"", "0", "00", "abc", "-80", "++80", " 80", "80 "}) {
    type(port, typed);
    EXPECT_EQ(settings().server_port, 7000) << typed;
  }
  // A single leading plus is accepted.
  type(port, "+80");
  EXPECT_EQ(settings().server_port, 80);
  EXPECT_EQ(settings::parse_server_port("65535"), 65535);
  EXPECT_FALSE(settings::parse_server_port("65536"));
}

TEST_F(GeneralTab, PasswordReachesTheRunningServerAtOnceAndStaysMasked) {
  // The real server on loopback, on a port the system picks.
  std::promise<std::uint16_t> listening;
  server = std::make_shared<remote::HttpRemoteServer>(remote::ServerOptions{
      .bind_address = boost::asio::ip::address_v4::loopback(),
      .on_listening = [&listening](std::uint16_t p) { listening.set_value(p); },
      // Nothing leaves the machine: the broadcast, on after the reset below,
      // gets no socket.
      .discovery_io =
          [](runtime::Executor) {
            // The socket fails on purpose and the interface list is empty, so switching the
            // broadcast on has nothing to send through.
            return remote::DiscoveryIo{
                .open_socket =
                    []() -> std::expected<std::unique_ptr<remote::DiscoverySocket>, std::string> {
                  return std::unexpected("no network in this test");
                },
                .interfaces =
                    [] {
                      return std::expected<std::vector<platform::Ipv4Interface>, std::string>{};
                    },
            };
          },
  });
  // Port 0 lets the system choose a free one, so test runs cannot collide.
  initial.server_port = 0;
  // Off at first, so that the reset later in the test has something to switch on.
  initial.broadcast_discovery = false;
  // Builds the store again, now with the real server and these settings.
  SetUp();
  auto port = listening.get_future();
  // Bounded, so a server that never starts fails the test instead of hanging it.
  ASSERT_EQ(port.wait_for(10s), std::future_status::ready);
  // A POST of Stop All with `password` (none: no header); the show, played
  // here, carries out whatever reaches it.
  auto status = [&, port = port.get()](std::optional<std::string> password) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    if (password) headers.emplace_back("X-Remote-Password", *password);
    // The request blocks until it is answered, and an accepted action is answered only by the loop
    // below, so it runs on a thread of its own.
    auto answer = std::async(std::launch::async, [&] {
      return remote::test::request(port, "POST", "/api/action", headers, R"({"type":"stop_all"})")
          .status;
    });
    while (answer.wait_for(5ms) != std::future_status::ready) {
      // Plays the part of the show: it takes the action and reports success, which the server
      // turns into 204. A refused request is answered with 401 without anything being needed from
      // here.
      if (auto m = store->comms_rx->try_recv()) {
        if (auto* action = std::get_if<state::comms::Remote>(&*m)) action->reply.send(true);
      }
    }
    return answer.get();
  };
  EXPECT_EQ(status(std::nullopt), 204);

  show();
  auto field = input_in("Remote Password");
  type(field, "s");
  EXPECT_EQ(status("s"), 204);
  // Same server, no restart: the password typed a moment ago is already required.
  EXPECT_EQ(status(std::nullopt), 401);
  type(field, "se<\"c");
  EXPECT_EQ(status("se<\"c"), 204);
  // The former password stops working as soon as another one is typed.
  EXPECT_EQ(status("s"), 401);
  EXPECT_EQ(store->password->get(), "se<\"c");
  EXPECT_EQ(settings().remote_password, "se<\"c");
  // An empty field switches the check off again, so a request without the header passes.
  type(field, "");
  EXPECT_EQ(status(std::nullopt), 204);
  // Set once more, so that the reset has a password to clear.
  type(field, "se<\"c");
  EXPECT_EQ(status(std::nullopt), 401);
  // What a reset shows is what the server checks: no password.
  click(hinted("Reset all settings to their default values (recent projects are kept)"));
  key("Enter");
  EXPECT_EQ(status(std::nullopt), 204);
  EXPECT_TRUE(store->discovery->enabled.load());
  // Cancel before join, or the join would wait for a server nobody has told to stop. Both come
  // before the end of the test because the server's callback refers to the local promise.
  store->server_token.cancel();
  store->server_handle.join();
  // The field is still masked after the reset; only the button beside it reveals the text.
  EXPECT_EQ(page->attribute(input_in("Remote Password"), "type").value_or(""), "password");
  click(button_in("Remote Password", ""));
  EXPECT_EQ(page->attribute(input_in("Remote Password"), "type").value_or(""), "text");
}

// Typed, shown and hidden again, neither the desk's nor the remote's
// password appears in a log record or in a script the window has the page
// run.
TEST_F(GeneralTab, NeitherPasswordReachesALogLineOrAPageScript) {
  // Started before anything is typed, so no record can be missed.
  log::Capture log;
  set_devices({device("d", model::GrandMA2Config{.ip = "10.0.0.5", .user = "op", .pass = ""})});
  open_tab("Control Devices");
  auto desk = [&] { return page->query(".grid-2-stretch input")[2]; };
  // Both passwords begin with the same rare letters, so a single search finds either of them, even
  // in part.
  page->fire(desk(), core::EventType::input, core::TextEvent{"Zq7-desk"});
  settle();
  click(hinted("Show password"));
  click(hinted("Hide password"));
  EXPECT_EQ(std::get<model::GrandMA2Config>(devices()[0].device_type).pass, "Zq7-desk");

  show();
  type(input_in("Remote Password"), "Zq7-remote");
  // Shown and hidden again, as with the desk's password above.
  click(button_in("Remote Password", ""));
  click(button_in("Remote Password", ""));
  click(hinted("Reset all settings to their default values (recent projects are kept)"));
  key("Enter");
  EXPECT_EQ(store->password->get(), "");
  // Shows that settings really were saved, so the code that could have logged a password has run.
  ASSERT_FALSE(saved.empty());

  // Both the message and the values of its fields are searched.
  for (const log::Record& r : log.records()) {
    EXPECT_EQ(r.message.find("Zq7"), std::string::npos) << r.message;
    for (const auto& [name, value] : r.fields) {
      EXPECT_EQ(value.find("Zq7"), std::string::npos) << name << " " << value;
    }
  }
  // With no scripts at all the loop below would pass without checking anything.
  ASSERT_FALSE(page->scripts().empty());
  for (const auto& script : page->scripts()) {
    EXPECT_EQ(script.text.find("Zq7"), std::string::npos) << script.text;
  }
}

TEST_F(GeneralTab, DiscoveryFlipsTheSettingAndTheCell) {
  show();
  auto toggle =
      hinted("Advertise this instance to the Quorvelle Remote app once a second via UDP broadcast");
  click(toggle);
  EXPECT_FALSE(settings().broadcast_discovery);
  // The running broadcast has a flag of its own beside the saved setting, and both must follow the
  // click.
  EXPECT_FALSE(store->discovery->enabled.load());
  EXPECT_EQ(shown("Discovery Broadcast"), "Disabled");
  // Found again by its hint, since the click has drawn the cell anew.
  click(hinted(
      "Advertise this instance to the Quorvelle Remote app once a second via UDP broadcast"));
  EXPECT_TRUE(settings().broadcast_discovery);
  EXPECT_TRUE(store->discovery->enabled.load());
}

TEST_F(GeneralTab, ResetAsksThenKeepsRecentProjectsAndAppliesWhatItShows) {
  // These differ from the defaults, so the reset has to change each of them except the recent
  // projects.
  initial.recent_projects = {"/shows/a.qvproject"};
  initial.multiplay = false;
  initial.server_port = 9090;
  initial.broadcast_discovery = false;
  SetUp();
  show();
  type(input_in("Remote Password"), "pw");
  click(hinted("Reset all settings to their default values (recent projects are kept)"));
  ASSERT_TRUE(dialog_open());
  EXPECT_NE(page->html().find("Reset Settings"), std::string::npos);
  EXPECT_NE(page->html().find("Are you sure you want to reset all settings to their defaults?"),
            std::string::npos);
  key("Escape");
  // Cancelling leaves everything as it was.
  EXPECT_FALSE(settings().multiplay);
  click(hinted("Reset all settings to their default values (recent projects are kept)"));
  key("Enter");
  // Compared as a whole, so a setting that the reset forgot would show up here, as would a lost
  // list of projects.
  project::Settings expected;
  expected.recent_projects = {"/shows/a.qvproject"};
  EXPECT_EQ(settings(), expected);
  EXPECT_EQ(store->password->get(), "") << "the running server no longer asks for pw";
  EXPECT_TRUE(store->discovery->enabled.load()) << "the broadcast is on, as the row shows";
  EXPECT_EQ(shown("Discovery Broadcast"), "Enabled");
  EXPECT_EQ(page->property(input_in("Server Port"), "value"), core::PropValue(std::string("9090")))
      << "the field keeps its page text until synced";
}

// A password no browser can send would refuse every action: the field
// says why and keeps the last one that can be sent.
TEST_F(GeneralTab, APasswordABrowserCannotSendIsRefusedInTheFieldSayingWhy) {
  show();
  auto field = input_in("Remote Password");
  // Gives an empty string when there is no message, so one comparison covers both states.
  auto refusal = [&] {
    auto node = page->query_one(".field-refusal");
    return node ? page->text_content(*node) : std::string();
  };
  type(field, "pw");
  EXPECT_EQ(refusal(), "");
  // The letter takes two bytes in UTF-8; the message has to quote it whole and not its first byte.
  type(field, "p\xc3\xa4");
  // The last accepted password remains both in the settings and with the server.
  EXPECT_EQ(settings().remote_password, "pw");
  EXPECT_EQ(store->password->get(), "pw");
  EXPECT_EQ(refusal(),
            "A browser cannot send \u201c\xc3\xa4\u201d in a password: use only A-Z, a-z, 0-9, "
            "punctuation and spaces. Not saved.");
  // The space is refused only for its place at the end: "pw 2", typed next, has one inside and is
  // accepted, which also clears the message.
  type(field, "pw ");
  EXPECT_EQ(refusal(), "A browser drops spaces at the start and end of a password. Not saved.");
  EXPECT_EQ(settings().remote_password, "pw");
  type(field, "pw 2");
  EXPECT_EQ(refusal(), "");
  EXPECT_EQ(settings().remote_password, "pw 2");
  EXPECT_EQ(store->password->get(), "pw 2");
}

TEST_F(GeneralTab, HelpIconsShowTheirTextAtTheIcon) {
  show();
  auto help = page->query(".grid-2-stretch .icon");
  ASSERT_EQ(help.size(), 16u);
  auto tooltip = [&] { return *page->query_one(".tooltip"); };
  // A headless page has no layout, so the icon is given a place for the tooltip to appear at.
  page->set_rect(help[1], core::Rect{.x = 100, .y = 40, .width = 20, .height = 10});
  page->fire(help[1], core::EventType::pointerenter, core::PointerEvent{});
  settle();
  EXPECT_EQ(page->text_content(tooltip()), "Scales the whole user interface.");
  EXPECT_NE(page->attribute(tooltip(), "style").value_or("").find("opacity: 1"), std::string::npos);
  page->fire(help[1], core::EventType::pointerleave, core::PointerEvent{});
  settle();
  // Leaving only makes the tooltip transparent; its element and text stay.
  EXPECT_NE(page->attribute(tooltip(), "style").value_or("").find("opacity: 0"), std::string::npos);

  // Now the icon's place cannot be found. The tooltip then stays hidden and keeps the previous
  // icon's text instead of appearing somewhere with the new one.
  page->set_rect(help[2], std::unexpected(core::PageError::no_element));
  page->fire(help[2], core::EventType::pointerenter, core::PointerEvent{});
  settle();
  EXPECT_EQ(page->text_content(tooltip()), "Scales the whole user interface.");
  EXPECT_NE(page->attribute(tooltip(), "style").value_or("").find("opacity: 0"), std::string::npos);
}

}  // namespace
}  // namespace qv::ui::windows::settings_tests
