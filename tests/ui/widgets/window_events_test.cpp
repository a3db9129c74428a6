// The bridge's receive side against a page stand-in, and its page scripts
// run in node against a stand-in window: which events are sent, which have
// their default prevented, the progress fill, and removal.
#include "ui/widgets/window_events.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>

#include "runtime/mpsc.h"
#include "ui/core/component.h"
#include "ui/core/renderer.h"
#include "ui/widgets/fake_page.h"

namespace qv::ui::widgets {
namespace {

using nlohmann::json;

class WindowEventsTest : public ::testing::Test {
 protected:
  // The page goes first: every channel closes and every task ends.
  void TearDown() override {
    for (auto& sender : page_->senders) sender.reset();
    run();
  }

  // Runs what is ready; a receive task waiting on an open channel stays.
  void run() {
    io_.restart();
    io_.poll();
  }

  // Outlives the tasks, which close their channels when destroyed.
  std::shared_ptr<testing::FakePage> page_ = std::make_shared<testing::FakePage>();
  runtime::asio::io_context io_;
};

TEST_F(WindowEventsTest, KeyIsAVersion4UuidWithUnderscores) {
  const std::regex form("[0-9a-f]{8}_[0-9a-f]{4}_4[0-9a-f]{3}_[89ab][0-9a-f]{3}_[0-9a-f]{12}");
  const std::string a = window_events_key();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, window_events_key());
}

TEST_F(WindowEventsTest, HandlerGetsEachMessageInPageOrderAndSkipsOddOnes) {
  std::vector<json> got;
  const WindowEvents events =
      install_window_events(page_, io_.get_executor(), [&](const json& m) { got.push_back(m); });
  ASSERT_EQ(page_->channel_scripts.size(), 1u);
  EXPECT_NE(page_->channel_scripts[0].find(json(events.key).dump()), std::string::npos);
  auto& tx = *page_->senders[0];
  for (const json& value :
       {json{{"type", "keydown"}, {"code", "Space"}}, json("text"), json(7), json::array(),
        json{{"code", "KeyA"}}, json{{"type", 3}}, json{{"type", "mouseup"}, {"button", 0}}}) {
    (void)tx.send(value);
  }
  run();
  EXPECT_EQ(got, (std::vector<json>{json{{"type", "keydown"}, {"code", "Space"}},
                                    json{{"type", "mouseup"}, {"button", 0}}}));
  EXPECT_FALSE(events.task.is_finished());
  (void)tx.send(json{{"type", "keyup"}, {"code", "KeyA"}});
  run();
  EXPECT_EQ(got.size(), 3u);
}

TEST_F(WindowEventsTest, TaskEndsWhenThePageClosesItsChannel) {
  int calls = 0;
  const WindowEvents events =
      install_window_events(page_, io_.get_executor(), [&](const json&) { ++calls; });
  (void)page_->senders[0]->send(json{{"type", "keyup"}, {"code", "KeyA"}});
  page_->senders[0].reset();  // reload, crash or window gone
  run();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(events.task.is_finished());
}

TEST_F(WindowEventsTest, RemovalAbortsTheTaskClosesTheChannelAndRemovesThatKeyOnly) {
  int first = 0;
  int second = 0;
  const WindowEvents a =
      install_window_events(page_, io_.get_executor(), [&](const json&) { ++first; });
  const WindowEvents b =
      install_window_events(page_, io_.get_executor(), [&](const json&) { ++second; });
  run();
  remove_window_events(a);
  run();
  EXPECT_TRUE(a.task.is_finished());
  EXPECT_FALSE(b.task.is_finished());
  EXPECT_EQ(*page_->closed, std::vector<std::size_t>{0});
  ASSERT_EQ(page_->scripts.size(), 1u);
  EXPECT_EQ(page_->scripts[0], window_events_removal_script(a.key));

  (void)page_->senders[0]->send(json{{"type", "keyup"}, {"code", "KeyA"}});
  (void)page_->senders[1]->send(json{{"type", "keyup"}, {"code", "KeyA"}});
  run();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);

  remove_window_events(a);  // harmless twice
  run();
  EXPECT_EQ(page_->scripts.size(), 2u);
}

TEST_F(WindowEventsTest, RemovalAfterThePageIsGoneOnlyEndsTheTask) {
  auto page = std::make_shared<testing::FakePage>();
  const WindowEvents events = install_window_events(page, io_.get_executor(), [](const json&) {});
  run();
  page.reset();  // the window closed: its channels go with it
  run();
  EXPECT_TRUE(events.task.is_finished());
  remove_window_events(events);
  run();
}

// A component that installs the bridge on its first render with a handler
// of that render, as window roots and lists do.
struct KeysProps {
  int render = 0;
  std::vector<int>* calls = nullptr;
  bool operator==(const KeysProps&) const = default;
};

core::VNode render_keys(const KeysProps& props) {
  auto page = core::use_page();
  auto& events = core::use_first([&] {
    return install_window_events(
        page, core::detail::current_host().executor(),
        [calls = props.calls, render = props.render](const json&) { calls->push_back(render); });
  });
  core::use_unmount([&events] { remove_window_events(events); });
  return core::el("div");
}
const core::FunctionComponent<KeysProps> keys{"keys", render_keys};

TEST_F(WindowEventsTest, AHandlerPassedOnALaterRenderIsNeverCalled) {
  std::vector<int> calls;
  core::Renderer renderer(io_.get_executor());
  auto root = renderer.mount(page_, keys(KeysProps{1, &calls}));
  for (int render : {2, 3}) {
    root->render(keys(KeysProps{render, &calls}));
    renderer.flush();
    run();
  }
  ASSERT_EQ(page_->channel_scripts.size(), 1u) << "installed once";
  (void)page_->senders[0]->send(json{{"type", "keydown"}, {"code", "Space"}});
  (void)page_->senders[0]->send(json{{"type", "keyup"}, {"code", "Space"}});
  run();
  EXPECT_EQ(calls, (std::vector<int>{1, 1}));
  root.reset();
  run();
  EXPECT_EQ(page_->scripts.size(), 1u) << "removed at unmount";
}

// ---- the page scripts, in node ----

class WindowEventsScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    folder_ = std::filesystem::temp_directory_path() / ("qv_window_events_" + std::to_string(rd()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Runs `body` after the stand-in window; returns what it printed.
  std::string node(const std::string& body) {
    if (std::system("command -v node >/dev/null 2>&1") != 0) {
      ADD_FAILURE() << "node is not installed";
      return {};
    }
    const auto file = folder_ / "page.js";
    std::ofstream(file) << kWindow << body;
    std::FILE* pipe = ::popen(("node '" + file.string() + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    EXPECT_EQ(::pclose(pipe), 0) << out;
    return out;
  }

  // A script evaluated with a channel, as the page host runs it.
  static std::string with_channel(const std::string& script, const std::string& sent) {
    return "(function(send) {\n" + script + "\n})((v) => " + sent + ".push(v));\n";
  }

  // window: listeners by type, dispatch(type, fields) returns whether the
  // default was prevented; timers run on tick(); elements for the loop.
  static constexpr const char* kWindow = R"js(
const listeners = {};
let nextTimer = 1;
const timers = new Map();
globalThis.window = globalThis;
window.addEventListener = (type, f) => { (listeners[type] ??= []).push(f); };
window.removeEventListener = (type, f) => {
  listeners[type] = (listeners[type] || []).filter((g) => g !== f);
};
globalThis.setTimeout = (f) => { timers.set(nextTimer, f); return nextTimer++; };
globalThis.clearTimeout = (id) => timers.delete(id);
globalThis.MutationObserver = class { observe() {} disconnect() {} };
const tick = () => { const due = [...timers.values()]; timers.clear(); due.forEach((f) => f()); };
const field = { tagName: "INPUT", isContentEditable: false };
const area = { tagName: "TEXTAREA", isContentEditable: false };
const editable = { tagName: "DIV", isContentEditable: true };
const button = { tagName: "BUTTON", isContentEditable: false };
globalThis.document = { activeElement: null, querySelectorAll: () => elements, documentElement: {},
                        visibilityState: "visible", addEventListener() {}, removeEventListener() {} };
Object.defineProperty(globalThis, "navigator", { value: { platform: "Linux x86_64" } });
let elements = [];
const element = (attributes) => ({
  attributes, clientWidth: 1000,
  style: { props: {}, setProperty(n, v) { this.props[n] = v; }, getPropertyValue(n) { return this.props[n] ?? ""; } },
  getAttribute(n) { return n in this.attributes ? this.attributes[n] : null; },
});
const dispatch = (type, fields) => {
  let prevented = false;
  const e = { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, repeat: false,
              ...fields, preventDefault: () => { prevented = true; } };
  for (const f of listeners[type] || []) f(e);
  return prevented;
};
const a = [];
const b = [];
)js";

  std::filesystem::path folder_;
};

TEST_F(WindowEventsScriptTest, KeyTable) {
  struct Case {
    const char* focus;   // document.activeElement
    const char* event;   // the keydown's fields
    const char* result;  // [prevented, what was sent]
  };
  const Case cases[] = {
      {"null", "{code:'Space'}",
       R"([true,[{"type":"keydown","code":"Space","ctrl":false,"shift":false,"alt":false,"meta":false,"repeat":false}]])"},
      {"button", "{code:'Enter'}",
       R"([true,[{"type":"keydown","code":"Enter","ctrl":false,"shift":false,"alt":false,"meta":false,"repeat":false}]])"},
      {"button", "{code:'ArrowDown'}",
       R"([true,[{"type":"keydown","code":"ArrowDown","ctrl":false,"shift":false,"alt":false,"meta":false,"repeat":false}]])"},
      {"field", "{code:'Space'}", "[false,[]]"},
      {"area", "{code:'Enter'}", "[false,[]]"},
      {"editable", "{code:'Space'}", "[false,[]]"},
      {"field", "{code:'ArrowUp'}",
       R"([false,[{"type":"keydown","code":"ArrowUp","ctrl":false,"shift":false,"alt":false,"meta":false,"repeat":false}]])"},
      {"field", "{code:'Backspace', ctrlKey:true}",
       R"([true,[{"type":"keydown","code":"Backspace","ctrl":true,"shift":false,"alt":false,"meta":false,"repeat":false}]])"},
      {"null", "{code:'Backspace', ctrlKey:true}",
       R"([false,[{"type":"keydown","code":"Backspace","ctrl":true,"shift":false,"alt":false,"meta":false,"repeat":false}]])"},
      {"null", "{code:'Digit1', ctrlKey:true}",
       R"([true,[{"type":"keydown","code":"Digit1","ctrl":true,"shift":false,"alt":false,"meta":false,"repeat":false}]])"},
      {"field", "{code:'KeyU', ctrlKey:true}",
       R"([true,[{"type":"keydown","code":"KeyU","ctrl":true,"shift":false,"alt":false,"meta":false,"repeat":false}]])"},
      {"null", "{code:'Digit1', ctrlKey:true, shiftKey:true}",
       R"([false,[{"type":"keydown","code":"Digit1","ctrl":true,"shift":true,"alt":false,"meta":false,"repeat":false}]])"},
      {"null", "{code:'Digit5', ctrlKey:true, altKey:true}",
       R"([false,[{"type":"keydown","code":"Digit5","ctrl":true,"shift":false,"alt":true,"meta":false,"repeat":false}]])"},
      {"null", "{code:'Digit6', ctrlKey:true}",
       R"([false,[{"type":"keydown","code":"Digit6","ctrl":true,"shift":false,"alt":false,"meta":false,"repeat":false}]])"},
      // Super is "meta" on Linux.
      {"null", "{code:'KeyS', metaKey:true}",
       R"([false,[{"type":"keydown","code":"KeyS","ctrl":false,"shift":false,"alt":false,"meta":true,"repeat":false}]])"},
      // Repeats (each after its press): plain and Shift are sent, with Ctrl,
      // Super or Alt dropped.
      {"null", "{code:'ArrowDown', repeat:true}",
       R"([true,[{"type":"keydown","code":"ArrowDown","ctrl":false,"shift":false,"alt":false,"meta":false,"repeat":true}]])"},
      {"null", "{code:'ArrowDown', repeat:true, shiftKey:true}",
       R"([true,[{"type":"keydown","code":"ArrowDown","ctrl":false,"shift":true,"alt":false,"meta":false,"repeat":true}]])"},
      {"null", "{code:'ArrowDown', repeat:true, ctrlKey:true}", "[true,[]]"},
      {"null", "{code:'KeyA', repeat:true, metaKey:true}", "[false,[]]"},
      {"null", "{code:'KeyA', repeat:true, altKey:true}", "[false,[]]"},
      // Ctrl+1 repeated: prevented, then dropped.
      {"null", "{code:'Digit1', repeat:true, ctrlKey:true}", "[true,[]]"},
  };
  std::string body = with_channel(window_events_install_script("k"), "a");
  for (const Case& c : cases) {
    body += "document.activeElement = " + std::string(c.focus) + ";\n";
    if (std::string_view(c.event).find("repeat:true") != std::string_view::npos) {
      body += "dispatch('keydown', {..." + std::string(c.event) + ", repeat: false});\n";
    }
    body += "a.length = 0;\n";
    body +=
        "console.log(JSON.stringify([dispatch('keydown', " + std::string(c.event) + "), a]));\n";
  }
  std::string expected;
  for (const Case& c : cases) expected += std::string(c.result) + "\n";
  EXPECT_EQ(node(body), expected);
}

TEST_F(WindowEventsScriptTest, OnMacCommandIsCtrlAndControlIsMeta) {
  std::string body = "navigator.platform = 'MacIntel';\n" +
                     with_channel(window_events_install_script("k"), "a") +
                     "dispatch('keydown', {code:'KeyS', metaKey:true});\n"
                     "dispatch('keydown', {code:'KeyS', ctrlKey:true});\n"
                     "console.log(JSON.stringify(a.map((m) => [m.ctrl, m.meta])));\n";
  EXPECT_EQ(node(body), "[[true,false],[false,true]]\n");
}

// "repeat" is the browser's, but only for a key the page saw go down since
// it gained the focus: WebKitGTK marks a new press a repeat when the key's
// last press came here and its release went to another window.
TEST_F(WindowEventsScriptTest, ARepeatCountsOnlyForAKeyHeldHereSinceItsPress) {
  std::string body = with_channel(window_events_install_script("k"), "a") + R"js(
const repeats = () => a.filter((m) => m.type === "keydown").map((m) => m.repeat);
dispatch('keydown', {code:'Space'});
dispatch('keydown', {code:'Space', repeat:true});
dispatch('keydown', {code:'Space', repeat:true});
dispatch('keyup', {code:'Space'});
dispatch('keydown', {code:'Space', repeat:true});  // released, then pressed again
dispatch('keydown', {code:'Space', repeat:true});
dispatch('focus', {});                              // held across the focus change...
dispatch('keydown', {code:'Space', repeat:true});  // ...or pressed again: a press
dispatch('keydown', {code:'Space', repeat:true});
dispatch('keydown', {code:'Escape', repeat:true});  // never seen going down
console.log(JSON.stringify(repeats()));
)js";
  EXPECT_EQ(node(body), "[false,true,true,false,true,false,true,false]\n");
}

TEST_F(WindowEventsScriptTest, KeyupMouseAndFocusMessages) {
  std::string body = with_channel(window_events_install_script("k"), "a") +
                     "dispatch('keyup', {code:'KeyA'});\n"
                     "dispatch('mouseup', {button:2});\n"
                     "dispatch('mousemove', {pageX:10.5, pageY:20});\n"
                     "dispatch('focus', {});\n"
                     "console.log(JSON.stringify(a));\n";
  EXPECT_EQ(node(body),
            R"([{"type":"keyup","code":"KeyA"},{"type":"mouseup","button":2},)"
            R"({"type":"mousemove","pageX":10.5,"pageY":20},)"
            R"({"type":"keyup","code":"MetaLeft"},{"type":"keyup","code":"MetaRight"},)"
            R"({"type":"keyup","code":"ControlLeft"},{"type":"keyup","code":"ControlRight"},)"
            R"({"type":"keyup","code":"ShiftLeft"},{"type":"keyup","code":"ShiftRight"},)"
            R"({"type":"keyup","code":"AltLeft"},{"type":"keyup","code":"AltRight"}])"
            "\n");
}

TEST_F(WindowEventsScriptTest, FillIsWrittenOnlyWithinThePlayingSpan) {
  // now = 10000; each element's attributes and the fill it ends with.
  std::string body = R"js(
Date.now = () => 10000;
const cases = [
  [{"data-started-at": "9000", "data-duration": "4000"}, "0.25"],
  [{"data-started-at": "10000", "data-duration": "4000"}, "0"],
  [{"data-started-at": "11000", "data-duration": "4000"}, "kept"],  // future start
  [{"data-started-at": "6000", "data-duration": "4000"}, "kept"],   // fill 1
  [{"data-started-at": "1000", "data-duration": "4000"}, "kept"],   // past the end
  [{"data-started-at": "9000", "data-duration": "0"}, "kept"],
  [{"data-started-at": "9000"}, "kept"],
  [{"data-duration": "4000"}, "kept"],
];
elements = cases.map(([attributes]) => {
  const e = element(attributes);
  e.style.props["--fill"] = "kept";
  return e;
});
)js" + with_channel(window_events_install_script("k"), "a") +
                     R"js(
tick();
tick();
console.log(JSON.stringify(elements.map((e) => e.style.props["--fill"])));
console.log(JSON.stringify(cases.map(([, fill]) => fill)));
console.log(timers.size);
)js";
  const std::string out = node(body);
  const auto first = out.find('\n');
  ASSERT_NE(first, std::string::npos) << out;
  const auto second = out.find('\n', first + 1);
  EXPECT_EQ(out.substr(0, first), out.substr(first + 1, second - first - 1));
  EXPECT_EQ(out.substr(second + 1), "1\n");  // the loop set its next wake
}

TEST_F(WindowEventsScriptTest, TwoInstallationsBothReceiveAndRemovingOneLeavesTheOther) {
  // One element playing: the loop keeps a wake set while any installation is joined.
  std::string body =
      "Date.now = () => 10000;\n"
      "elements = [element({'data-started-at': '9000', 'data-duration': '600000'})];\n" +
      with_channel(window_events_install_script("k1"), "a") +
      with_channel(window_events_install_script("k2"), "b") +
      "dispatch('keydown', {code:'KeyA'});\n" + window_events_removal_script("k1") +
      "dispatch('keydown', {code:'KeyB'});\n"
      "dispatch('focus', {});\n" +
      window_events_removal_script("k1") +  // twice: harmless
      "console.log(a.length, b.length, timers.size, "
      "Object.keys(window).filter((n) => n.startsWith('_k1_')).length, "
      "Object.keys(window).filter((n) => n.startsWith('_k2_')).length);\n" +
      window_events_removal_script("k2") +
      "console.log(timers.size, JSON.stringify(Object.keys(listeners).filter((t) => "
      "listeners[t].length)));\n";
  // After the last removal no timer and no event type is still listened to.
  EXPECT_EQ(node(body), "1 10 1 0 6\n0 []\n");
}

TEST_F(WindowEventsScriptTest, PageLevelSendsReachEveryInstallationUntilItIsRemoved) {
  // __qv as the patcher has it: sendPage hands a value to every joined send.
  std::string body = R"js(
const joined = new Set();
globalThis.__qv = {
  listenPage: (f) => joined.add(f),
  unlistenPage: (f) => joined.delete(f),
  sendPage: (v) => { for (const f of Array.from(joined)) f(v); },
};
)js" + with_channel(window_events_install_script("k1"), "a") +
                     with_channel(window_events_install_script("k2"), "b") +
                     "__qv.sendPage({type: 'cueTextDidScroll'});\n" +
                     window_events_removal_script("k1") +
                     "__qv.sendPage({type: 'cueTextDidScroll'});\n"
                     "console.log(JSON.stringify([a, b.length, joined.size]));\n";
  EXPECT_EQ(node(body), R"([[{"type":"cueTextDidScroll"}],2,1])"
                        "\n");
}

}  // namespace
}  // namespace qv::ui::widgets
