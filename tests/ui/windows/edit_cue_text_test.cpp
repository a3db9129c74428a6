/*
 * Runs the cue text editor and its formatting toolbar against a headless page, with no real
 * window. Cues are put in the store and the editor is mounted by open(); tests then play the
 * browser's part by sending messages on the page's channels, and check the scripts evaluated, the
 * stored text and the window's close count. Work runs on an io_context that only advances when
 * polled, so each step has to settle before its result is read. Seeds written into scripts are
 * decoded by Python, which gives a reading independent of the C++ JSON code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "project/project_file.h"
#include "state/alert_store.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/windows/cue_rich_toolbar.h"
#include "ui/windows/edit_cue_text/edit_cue_text_window.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

// Stands in for the editor's window and counts close requests. It reports itself open until the
// first close(), and the count shows whether a key closed it more than once.
struct CountingWindow final : DesktopWindow {
  int closes = 0;
  bool is_open() const override { return closes == 0; }
  platform::shell::WindowGeometry geometry() const override { return {}; }
  bool is_fullscreen() const override { return false; }
  void leave_fullscreen() override {}
  bool is_visible() const override { return true; }
  bool is_minimised() const override { return false; }
  void focus() override {}
  void close() override { ++closes; }
  void set_keep_above(bool) override {}
};

// Creates no windows; open() hands the CountingWindow to the window context directly.
struct EditorNoBackend final : WindowBackend {
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow) override { return nullptr; }
};

// The page's channels: the root's page events first, then the editor's
// wiring scripts in the order they were evaluated.
constexpr std::size_t kKeys = 0;
// The first wiring script gets channel 1. Mounting the editor element again on the same page opens
// the next one, kWiring + 1.
constexpr std::size_t kWiring = 1;

model::Cue cue(std::string id, std::string text) {
  model::Cue c;
  c.id = std::move(id);
  c.text = std::move(text);
  return c;
}

// Members are initialised in declaration order and later ones use earlier ones: the renderer needs
// io, and the host needs the store, io and the backend.
struct EditCueTextTest : ::testing::Test {
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store = window_tests::quiet_store();
  EditorNoBackend backend;
  std::shared_ptr<CountingWindow> window = std::make_shared<CountingWindow>();
  std::shared_ptr<WindowHost> host = std::make_shared<WindowHost>(store, io.get_executor(), backend,
                                                                  program_window_contents(nullptr));

  // poll() leaves the context stopped once it runs out of work, and a stopped context runs
  // nothing, hence restart() before each round. The fixed number of rounds keeps the loop finite
  // even if handlers keep posting more.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      io.restart();
      io.poll();
    }
  }
  // Replaces the whole list, so indexes in a test count from the first cue given here.
  void set_cues(std::vector<model::Cue> cues) {
    store->project.update([&](model::Project& p) { p.cues = std::move(cues); });
  }
  // Mounts the editor on the current page and settles, so its wiring script is already recorded on
  // return. The caller must keep the returned root: destroying it ends the editor's task and
  // closes its channel.
  std::unique_ptr<core::Root> open(std::size_t index, std::string id) {
    auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = host,
        .context = std::make_shared<WindowContext>(WindowContext{host, window}),
        .kind = WindowKind::edit_cue_text,
        .props = {.store = store, .cue_index = index, .cue_id = std::move(id), .imports = nullptr},
        .window = nullptr,
        .centre_on = {},
    });
    auto root = renderer.mount(page, window_root(WindowRootProps{links}));
    settle();
    return root;
  }
  // Kept in evaluation order, so the position in the result is also the channel number that
  // input() takes.
  std::vector<std::string> channel_scripts() const {
    std::vector<std::string> out;
    for (const auto& s : page->scripts()) {
      if (s.kind == core::ScriptKind::channel) out.push_back(s.text);
    }
    return out;
  }
  // Formatting commands are evaluated without waiting for an answer, so they show up here and not
  // among the channel scripts.
  std::vector<std::string> eval_scripts() const {
    std::vector<std::string> out;
    for (const auto& s : page->scripts()) {
      if (s.kind == core::ScriptKind::fire_and_forget) out.push_back(s.text);
    }
    return out;
  }
  // Settles after sending, so a test can check the store or the page on the next line.
  void input(std::size_t channel, nlohmann::json message) {
    page->send_on_channel(channel, std::move(message));
    settle();
  }
  // Sends the key to the root's page events, not to the editor's own channel.
  void key(std::string code, bool ctrl = false, bool shift = false, bool alt = false) {
    input(kKeys, {{"type", "keydown"},
                  {"code", code},
                  {"ctrl", ctrl},
                  {"shift", shift},
                  {"alt", alt},
                  {"meta", false}});
  }
  const std::string& text_of(std::size_t i) const { return store->project.peek().cues[i].text; }
};

// The literal after `name = ` in the wiring script, up to its ';'.
std::string literal_after(const std::string& script, const std::string& name) {
  // The end is a semicolon followed by a newline, so a semicolon inside the value, as in "color:
  // #ff6b6b;", does not cut it short. A JSON literal cannot hold a raw newline, so the pair cannot
  // occur within one. A missing name gives an empty string.
  const std::string start = "const " + name + " = ";
  const auto at = script.find(start);
  if (at == std::string::npos) return {};
  const auto from = at + start.size();
  return script.substr(from, script.find(";\n", from) - from);
}

// What Python's json.loads makes of each script literal (one per line).
std::vector<std::string> python_json_loads(const std::vector<std::string>& literals) {
  // The process id in both names keeps test processes running side by side from overwriting each
  // other's files.
  const auto dir = std::filesystem::temp_directory_path();
  const auto in = dir / ("qv_literals_" + std::to_string(::getpid()) + ".txt");
  const auto out = dir / ("qv_literals_" + std::to_string(::getpid()) + ".json");
  {
    // The inner scope closes the stream, and so flushes it, before Python opens the file.
    std::ofstream write(in, std::ios::binary);
    for (const auto& l : literals) write << l << '\n';
  }
  // Reading as ASCII is part of the check: a literal with any raw byte above 127 makes Python
  // fail, and the exit status with it. U+2028, for one, has to arrive as an escape.
  const std::string command =
      "python3 -c \"import json,sys; json.dump([json.loads(l) for l in "
      "open(sys.argv[1],encoding='ascii').read().splitlines()], open(sys.argv[2],'w'))\" " +
      in.string() + " " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream read(out, std::ios::binary);
  // Parsing without exceptions turns missing or broken output into a discarded value. That is not
  // an array, so the caller gets an empty list and its comparison fails normally.
  const auto parsed = nlohmann::json::parse(read, nullptr, false);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  if (!parsed.is_array()) return {};
  return parsed.get<std::vector<std::string>>();
}

TEST_F(EditCueTextTest, PlainTextSeedsAsOneDivAndHtmlSeedsSanitised) {
  struct Case {
    std::string stored, seed;
  };
  // Plain text is wrapped in one div with its newline turned into a br. Markup loses the onclick
  // attribute, the script element with its content, and the position style, while the colour
  // stays. U+2028 must survive unchanged as a value although the script may only carry it escaped.
  const std::vector<Case> cases = {
      {"a\nb", "<div>a<br>b</div>"},
      {"<b onclick=\"x()\">Hi</b><script>y()</script>", "<b>Hi</b>"},
      {"<span style=\"color:#ff6b6b;position:fixed\">R</span>",
       "<span style=\"color: #ff6b6b;\">R</span>"},
      {"Stand\u2028by", "<div>Stand\u2028by</div>"},
  };
  std::vector<std::string> literals, wanted;
  for (const Case& c : cases) {
    // A new page for each case starts the channel numbers again from 0, so kWiring stays right.
    page = std::make_shared<core::HeadlessPage>();
    set_cues({cue("c1", c.stored)});
    auto root = open(0, "c1");
    const auto scripts = channel_scripts();
    ASSERT_EQ(scripts.size(), 2u) << c.stored;
    const std::string& script = scripts[kWiring];
    const auto editors = page->query(".cue-rich-editor");
    ASSERT_EQ(editors.size(), 1u);
    const std::string id = page->attribute(editors[0], "id").value_or("");
    EXPECT_TRUE(id.starts_with("cue-rich-")) << id;
    // Literals are collected over all cases so that Python is started only once, after the loop.
    literals.insert(literals.end(), {literal_after(script, "seed"), literal_after(script, "id")});
    wanted.insert(wanted.end(), {c.seed, id});
    EXPECT_EQ(page->attribute(editors[0], "contenteditable"), "true");
    // The script must hold both the check for an element that is already wired and a counter that
    // stops at 120.
    EXPECT_NE(script.find("el.dataset.cueRichWired === '1'"), std::string::npos);
    EXPECT_NE(script.find("++n < 120"), std::string::npos);
    EXPECT_EQ(text_of(0), c.stored);  // opening writes nothing
  }
  // Each value is one JSON literal that Python reads back as it was.
  EXPECT_EQ(python_json_loads(literals), wanted);
}

// Texts from a project file that a page must not run seed the editor
// sanitised; opening leaves them as the file has them.
TEST_F(EditCueTextTest, HostileTextsFromAFileSeedSanitised) {
  auto loaded =
      project::load_project(QV_SOURCE_DIR "/tests/data/project/hostile_cue_text.qvproject");
  ASSERT_TRUE(loaded) << loaded.error().text;
  // Puts the loaded project in the store unchanged, which lets the comparison further down cover
  // the whole project and not just the cue texts.
  store->project.set(loaded->project);
  const std::vector<std::string> expected = {
      "<p>Hi</p>",
      "<p>Before</p>",
      "<a>Go</a>",
      "<span style=\"color: #ff6b6b;\">Red</span>",
      "<span style=\"font-weight: bold;\">Bold</span> and <b>b</b>",
      "&lt;3 &gt;",  // shows as typed
  };
  ASSERT_EQ(loaded->project.cues.size(), expected.size());
  std::vector<std::string> seeds;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    page = std::make_shared<core::HeadlessPage>();
    auto root = open(i, loaded->project.cues[i].id);
    const auto scripts = channel_scripts();
    ASSERT_EQ(scripts.size(), 2u) << i;
    seeds.push_back(literal_after(scripts[kWiring], "seed"));
  }
  EXPECT_EQ(python_json_loads(seeds), expected);
  // Compares every part of the project that its equality covers, after all the cues have been
  // opened in turn.
  EXPECT_EQ(store->project.peek(), loaded->project);

  // The same markup typed or pasted into the editor is stored sanitised.
  for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
    // The loop leaves out the last cue. Its expected seed has no tag, and input without a tag is
    // stored inside a div, as "&lt;3 &gt;" is in a later test, so seed and stored text would
    // differ.
    page = std::make_shared<core::HeadlessPage>();
    auto root = open(i, loaded->project.cues[i].id);
    input(kWiring, {{"type", "cueRichInput"}, {"html", loaded->project.cues[i].text}});
    EXPECT_EQ(text_of(i), expected[i]) << i;
  }
}

TEST_F(EditCueTextTest, NoCueAtTheIndexOpensEmptyAndWritesNothing) {
  set_cues({cue("c1", "x")});
  // Index 3 is past the only cue and the id is empty, so neither can lead to a cue.
  auto root = open(3, "");
  EXPECT_EQ(page->query(".cue-rich-editor").size(), 0u);
  EXPECT_EQ(channel_scripts().size(), 1u);  // only the root's page events
  EXPECT_EQ(text_of(0), "x");
}

TEST_F(EditCueTextTest, InputIsStoredSanitisedInItsCueAndAsksForTheScrollOnlyWhenSelected) {
  set_cues({cue("c1", ""), cue("c2", "")});
  // Cue 1 is selected while cue 0 is edited, so the first input must store its text and leave the
  // scroll flag unset.
  store->selected_cue.set(1);
  auto root = open(0, "c1");
  input(kWiring, {{"type", "cueRichInput"},
                  {"html",
                   "<div>Hi<img src=x onerror=alert(1)><a href=\"javascript:x()\">l</a>"
                   "</div>"}});
  // The img goes altogether, while the link stays as a bare element without its href.
  EXPECT_EQ(text_of(0), "<div>Hi<a>l</a></div>");
  EXPECT_FALSE(store->pending_scroll_into_view_after_cue_text.peek());

  // With the edited cue now the selected one, the same kind of message must also raise the flag.
  store->selected_cue.set(0);
  input(kWiring,
        {{"type", "cueRichInput"}, {"html", "<span style=\"font-weight: bold;\">B</span>"}});
  EXPECT_EQ(text_of(0), "<span style=\"font-weight: bold;\">B</span>");
  EXPECT_TRUE(store->pending_scroll_into_view_after_cue_text.peek());

  // Typed "<3 >" reaches the page as entities: kept as HTML so it shows as typed.
  input(kWiring, {{"type", "cueRichInput"}, {"html", "&lt;3 &gt;"}});
  EXPECT_EQ(text_of(0), "<div>&lt;3 &gt;</div>");
  // Bytes that are not UTF-8 are replaced.
  input(kWiring, {{"type", "cueRichInput"}, {"html", std::string("a\xff")}});
  // The single byte FF becomes EF BF BD, the UTF-8 form of the replacement character U+FFFD, and
  // the text is then wrapped in a div like other untagged input.
  EXPECT_EQ(text_of(0), "<div>a\xEF\xBF\xBD</div>");
}

TEST_F(EditCueTextTest, OtherMessagesAreIgnoredAndAClosedChannelEndsTheTask) {
  set_cues({cue("c1", "keep")});
  auto root = open(0, "c1");
  // Each message is wrong in one way: a type that differs by one letter, html that is a number, no
  // html, no type, an array, and a bare string. None may change the text or end the task, whatever
  // its JSON shape.
  for (const nlohmann::json& m : std::vector<nlohmann::json>{
           {{"type", "cueRichInputs"}, {"html", "x"}},
           {{"type", "cueRichInput"}, {"html", 5}},
           {{"type", "cueRichInput"}},
           {{"html", "x"}},
           nlohmann::json::array({1, 2}),
           "cueRichInput",
       }) {
    input(kWiring, m);
  }
  EXPECT_EQ(text_of(0), "keep");
  // The task waits on this channel, so closing it and settling gives the task the chance to finish
  // without a write.
  page->close_channel(kWiring);
  settle();
  EXPECT_FALSE(page->channel_open(kWiring));
  EXPECT_EQ(text_of(0), "keep");
}

TEST_F(EditCueTextTest, RemountingCancelsThePreviousTask) {
  set_cues({cue("c1", "a")});
  auto root = open(0, "c1");
  // A second mounted event on the same element runs the wiring again, which adds a third channel
  // script after the page events and the first wiring.
  page->fire(page->query(".cue-rich-editor")[0], core::EventType::mounted);
  settle();
  const auto scripts = channel_scripts();
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[1], scripts[2]);  // same element, same seed
  // The first task's channel must be closed by now; otherwise two tasks would be serving one
  // editor.
  EXPECT_FALSE(page->channel_open(kWiring));
  // The replacement task listens on channel 2, and input sent there must still reach the cue.
  input(kWiring + 1, {{"type", "cueRichInput"}, {"html", "<b>new</b>"}});
  EXPECT_EQ(text_of(0), "<b>new</b>");
  root.reset();
  settle();
  EXPECT_FALSE(page->channel_open(kWiring + 1));  // closing the window ends it too
}

TEST_F(EditCueTextTest, WritesFollowTheCueItWasOpenedForAndStopWhenItIsGone) {
  set_cues({cue("c1", "one"), cue("c2", "two")});
  // Opened with index 1 and id "c2". After the insertion below c2 sits at index 2, so a write that
  // trusted the index would overwrite c1.
  auto root = open(1, "c2");
  // The main window inserts a cue above the edited one.
  store->project.update(
      [](model::Project& p) { p.cues.insert(p.cues.begin(), cue("c0", "zero")); });
  settle();
  input(kWiring, {{"type", "cueRichInput"}, {"html", "<b>typed</b>"}});
  EXPECT_EQ(text_of(1), "one");
  EXPECT_EQ(text_of(2), "<b>typed</b>");
  EXPECT_EQ(page->query(".cue-rich-editor").size(), 1u);

  // Index 2 is c2, the cue being edited. Its removal must take both the editor and the toolbar off
  // the page.
  store->project.update([](model::Project& p) { p.cues.erase(p.cues.begin() + 2); });
  settle();
  EXPECT_EQ(page->query(".cue-rich-editor").size(), 0u);
  EXPECT_EQ(page->query(".cue-rich-toolbar").size(), 0u);
  // Input that arrives after the cue has gone must not land in a neighbour, so both remaining
  // texts are checked.
  input(kWiring, {{"type", "cueRichInput"}, {"html", "<b>lost</b>"}});
  EXPECT_EQ(text_of(0), "zero");
  EXPECT_EQ(text_of(1), "one");
}

TEST_F(EditCueTextTest, KeysCloseUnderlineAndColour) {
  set_cues({cue("c1", "a")});
  auto root = open(0, "c1");
  struct Case {
    std::string code;
    bool ctrl, shift, alt;
    std::string script;  // empty: nothing evaluated
  };
  // Digits 1 to 5 follow the toolbar's colour order. Ctrl has to be the only modifier: adding
  // Shift or Alt, or leaving Ctrl out, evaluates nothing. Ctrl+B evaluates nothing here either.
  const std::vector<Case> cases = {
      {"KeyU", true, false, false, std::string(kCueRichUnderlineScript)},
      {"Digit1", true, false, false, cue_rich_fore_color_script("--cue-rich-color-red")},
      {"Digit2", true, false, false, cue_rich_fore_color_script("--cue-rich-color-blue")},
      {"Digit3", true, false, false, cue_rich_fore_color_script("--cue-rich-color-yellow")},
      {"Digit4", true, false, false, cue_rich_fore_color_script("--cue-rich-color-green")},
      {"Digit5", true, false, false, cue_rich_fore_color_script("--text-color-light")},
      {"KeyU", true, true, false, ""},
      {"KeyU", true, false, true, ""},
      {"Digit1", true, false, true, ""},
      {"Digit1", true, true, false, ""},
      {"Digit1", false, false, false, ""},
      {"KeyB", true, false, false, ""},
  };
  for (const Case& c : cases) {
    // The page keeps every script it was given, so each case is judged by how far the count grows.
    const std::size_t before = eval_scripts().size();
    key(c.code, c.ctrl, c.shift, c.alt);
    const auto after = eval_scripts();
    if (c.script.empty()) {
      EXPECT_EQ(after.size(), before) << c.code << c.ctrl << c.shift << c.alt;
    } else {
      ASSERT_EQ(after.size(), before + 1) << c.code;
      EXPECT_EQ(after.back(), c.script);
    }
  }
  // None of the keys above may have closed the window. Escape closes it whatever modifiers are
  // held, and asks only once.
  EXPECT_EQ(window->closes, 0);
  key("Escape", true, true, true);
  EXPECT_EQ(window->closes, 1);
}

// Mounts the toolbar alone, without a window root or a store, so its buttons are tested apart from
// the editor.
TEST(CueRichToolbar, ButtonsKeepTheSelectionAndRunTheirScripts) {
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  auto page = std::make_shared<core::HeadlessPage>();
  auto root = renderer.mount(page, cue_rich_formatting_toolbar({}));
  io.poll();
  const auto buttons = page->query(".cue-rich-toolbar button");
  // Three format buttons and five colour swatches, in the same order as the expected list, since
  // the loop pairs them by index.
  ASSERT_EQ(buttons.size(), 8u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Bold", std::string(kCueRichBoldScript)},
      {"Italic", std::string(kCueRichItalicScript)},
      {"Underline", std::string(kCueRichUnderlineScript)},
      {"Red", cue_rich_fore_color_script("--cue-rich-color-red")},
      {"Blue", cue_rich_fore_color_script("--cue-rich-color-blue")},
      {"Yellow", cue_rich_fore_color_script("--cue-rich-color-yellow")},
      {"Green", cue_rich_fore_color_script("--cue-rich-color-green")},
      {"Default text color", cue_rich_fore_color_script("--text-color-light")},
  };
  EXPECT_EQ(page->query(".cue-rich-toolbar-group.cue-rich-toolbar-format button").size(), 3u);
  for (std::string_view cls : {"red", "blue", "yellow", "green", "default"}) {
    EXPECT_EQ(
        page->query(".cue-rich-swatch.cue-rich-swatch-" + std::string(cls) + " button").size(), 1u)
        << cls;
  }
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(page->attribute(buttons[i], "title"), expected[i].first);
    EXPECT_EQ(page->attribute(buttons[i], "type"), "button");
    EXPECT_EQ(page->attribute(buttons[i], "class"), "button horizontal");
    // A browser's default action for a press can take focus and selection away from the editor.
    // Preventing it leaves the text selected for the command that the click then runs.
    EXPECT_TRUE(
        page->fire(buttons[i], core::EventType::mousedown, core::PointerEvent{}).default_prevented);
    // Taken after the mousedown, so the growth by one belongs to the click alone.
    const std::size_t before = page->scripts().size();
    page->fire(buttons[i], core::EventType::click, core::PointerEvent{});
    // The earlier poll() may have left the context stopped, in which case the click's work would
    // not run without a restart.
    io.restart();
    io.poll();
    ASSERT_EQ(page->scripts().size(), before + 1);
    EXPECT_EQ(page->scripts().back().text, expected[i].second);
  }
  // The colour is the body's computed value when the command runs.
  EXPECT_EQ(cue_rich_fore_color_script("--cue-rich-color-red"),
            "document.execCommand('styleWithCSS', false, true);"
            "var c = getComputedStyle(document.body).getPropertyValue(\"--cue-rich-color-red\")"
            ".trim();document.execCommand('foreColor', false, c);");
}

}  // namespace
}  // namespace qv::ui::windows
