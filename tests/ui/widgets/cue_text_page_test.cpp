// The cue text's fit script in a real WebKitGTK window under Xvfb, with the
// real stylesheets and DejaVu fonts: sizes reached, hiding while a fit is
// pending, refits on text changes and resizes, the list scroll and its
// message, and separate installations. Leaves a picture of the page in
// <build>/screenshots/cue_text_fit.png.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "project/cue_html.h"
#include "ui/widgets/cue_text.h"
#include "ui/widgets/widget_page.h"

namespace qv::ui::widgets {
namespace {

using nlohmann::json;

// Inside single quotes the shell takes everything literally except the quote itself. That one is
// written by closing the string, adding an escaped quote and opening it again, so it's becomes
// 'it'\''s'. The steps are JavaScript full of quotes and pass through here whole.
std::string quoted_for_shell(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool tool_installed(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string repeated(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// One display per case, each in a container the steps resize.
struct Display {
  const char* name;
  CueTextProps props;
  const char* container_style;
  const char* container_class = "";
};

class CueTextPage : public testing::WidgetPage {};

TEST_F(CueTextPage, FitsInWebKitGtk) {
  // A missing tool fails the test when CI is set, so the check cannot drop out there unnoticed;
  // elsewhere the test is skipped.
  for (const char* tool : {"xvfb-run", "xdotool", "import"}) {
    if (!tool_installed(tool)) {
      if (std::getenv("CI") != nullptr) FAIL() << tool << " is not installed";
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  const std::string words = repeated("Stand by for the house lights and the big finale ", 200);
  // The cases sit at the limits of a fit: 9,800 characters in a 300px column, no text, no width,
  // 10,000 nested spans, and a very large box with the fill class. Only band asks for the scroll,
  // which is why a single message is expected later.
  const Display displays[] = {
      {"band",
       {.text = "GO", .scroll_behavior = "instant", .scroll_after_fit = true, .cue_scroll_pos = 5},
       "width: 600px"},
      {"long", {.text = words}, "width: 300px"},
      {"empty", {.text = ""}, "width: 600px"},
      {"zero", {.text = "zero"}, "width: 0px"},
      {"deep",
       {.text = repeated("<span>", 10'000) + "deep" + repeated("</span>", 10'000)},
       "width: 600px"},
      {"viewer", {.text = "GO"}, "width: 6000px; height: 3000px", "cue-text-fill"},
  };
  std::string body;
  std::string ids = "{";
  for (const Display& d : displays) {
    // Each display is mounted alone and unmounted at the end of its turn, so attr() and html() can
    // only find the current one. Its markup and its two ids outlive it in body and ids.
    auto root = mount(cue_text(CueTextProps{.text = d.props.text,
                                            .scroll_behavior = d.props.scroll_behavior,
                                            .scroll_after_fit = d.props.scroll_after_fit,
                                            .cue_scroll_pos = d.props.cue_scroll_pos}));
    const std::string box = attr(".cue-text-content", "id");
    const std::string text = attr(".cue-text-body", "id");
    body += std::string("<div id=\"") + d.name + "\" class=\"" + d.container_class + "\" style=\"" +
            d.container_style + "\">" + page->html() + "</div>\n";
    ids += json(d.name).dump() + ":" + json::array({box, text}).dump() + ",";
    root.reset();
    settle();
  }
  // Every entry ends in a comma, and the last of them becomes the closing brace. This needs at
  // least one display; with none it would overwrite the opening brace.
  ids.back() = '}';

  std::random_device rd;
  const auto folder =
      std::filesystem::temp_directory_path() / ("qv_cue_text_page_" + std::to_string(rd()));
  std::filesystem::create_directories(folder);
  const std::string styles = "file://" QV_SOURCE_DIR "/web/styles/";
  // The stream is a temporary that closes at the end of this statement, so the page is fully on
  // disk before the browser is started.
  std::ofstream(folder / "page.html")
      << "<!doctype html><html><head><meta charset=\"utf-8\">"
      << "<link rel=\"stylesheet\" href=\"" << styles << "main.css\">"
      << "<link rel=\"stylesheet\" href=\"" << styles << "dark.css\">"
      << "<link rel=\"stylesheet\" href=\"" << styles << "cuetext.css\">"
      << "</head><body class=\"dark\" style=\"margin: 0\">\n"
      << body
      << "<div id=\"cue-list-scroll\" style=\"height: 200px; overflow: auto\">"
         "<div style=\"height: 5000px\"></div></div>\n</body></html>\n";

  // Stands in for the page's message channel by collecting what the scripts send in window.sent,
  // which the first step returns.
  std::string install = "window.sent = []; globalThis.__qv = {sendPage: (v) => sent.push(v)};\n";
  for (const Display& d : displays) {
    // A block for each display lets every script have its own givenBox and givenText constants
    // without a clash.
    install += "{ const [givenBox, givenText] = ids[" + json(d.name).dump() + "];\n" +
               cue_text_fit_script("__BOX__", "__TEXT__", d.props.scroll_behavior) + "}\n";
  }
  // The scripts take their ids from the block around them.
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{json("__BOX__").dump(), "givenBox"},
        {json("__TEXT__").dump(), "givenText"}}) {
    // The search is for the placeholder with its JSON quotes, as the script generator writes it,
    // so a string literal turns into a bare variable name. The new text does not contain the old,
    // so the loop ends.
    for (auto at = install.find(from); at != std::string::npos; at = install.find(from, at)) {
      install.replace(at, from.size(), to);
    }
  }
  // Animation frame callbacks run before resize observers are delivered in the same frame.
  // afterObservers therefore waits for a frame and then for a timer task, so it resolves after the
  // observers have run but does not wait for several more frames as frames(6) does.
  const std::string prelude = "const ids = " + ids + ";\n" + R"js(
const frames = (n) => new Promise((done) => {
  const step = () => (n-- <= 0 ? done() : requestAnimationFrame(step));
  step();
});
const afterObservers = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
const state = (name) => {
  const [boxId, textId] = ids[name];
  const box = document.getElementById(boxId);
  const text = document.getElementById(textId);
  return {font: text.style.fontSize, ready: box.classList.contains("cue-text-ready"),
          opacity: getComputedStyle(text).opacity,
          installed: ("_cueTextState_" + boxId) in window};
};
const all = () => Object.fromEntries(Object.keys(ids).map((n) => [n, state(n)]));
)js";
  // Every js step is a function body of its own, so it repeats the prelude to have the helpers,
  // but installations kept on window last from one step to the next. The order matters: band is
  // fitted, changed, resized and at last torn down.
  const std::vector<std::string> steps = {
      "js:" + prelude + install + "window.prelude = 1; await frames(6); " +
          "const list = document.getElementById('cue-list-scroll');" +
          "return JSON.stringify({all: all(), scrollTop: list.scrollTop, " +
          "clientHeight: list.clientHeight, sent});",
      "shot:" QV_BINARY_DIR "/screenshots/cue_text_fit.png",
      // The text changes as the patcher's inner_html op changes it.
      "js:" + prelude +
          "const first = window['_cueTextState_' + ids.band[0]];"
          "document.getElementById(ids.band[1]).innerHTML = 'Standby<br>house lights';"
          "await Promise.resolve(); const pending = state('band');"
          "await frames(6);"
          "return JSON.stringify({pending, after: state('band'), "
          "same: first === window['_cueTextState_' + ids.band[0]]});",
      // A resize hides the text until it is fitted again; the zero-width box
      // gets room.
      "js:" + prelude +
          "document.getElementById('band').style.width = '250px';"
          "document.getElementById('zero').style.width = '300px';"
          "await afterObservers(); const pending = state('band');"
          "await frames(6);"
          "return JSON.stringify({pending, after: state('band'), zero: state('zero')});",
      // Teardown of one display leaves the other's installation working.
      "js:" + prelude + "{ const givenBox = ids.band[0];\n" + "(function () {" +
          cue_text_teardown_script("__BOX__") + "})(); }\n" +
          "document.getElementById(ids.band[1]).textContent = 'after teardown';"
          "document.getElementById(ids.empty[1]).textContent = 'now a text long enough that it "
          "needs a smaller size than the bound of this band, over several lines';"
          "await frames(6);"
          "return JSON.stringify({band: state('band'), empty: state('empty')});",
      "shot:" QV_BINARY_DIR "/screenshots/cue_text_refit.png",
  };
  std::filesystem::create_directories(QV_BINARY_DIR "/screenshots");
  std::string command =
      "WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a "
      "-s '-screen 0 1280x1024x24' /usr/bin/python3 " QV_SOURCE_DIR
      "/tests/ui/pages/webkit_steps.py " +
      quoted_for_shell("file://" + (folder / "page.html").string());
  for (std::string step : steps) {
    const std::string from = json("__BOX__").dump();
    // Only the teardown step still holds the placeholder, since install had its own replaced
    // above. The loop variable is a copy, so the list itself stays as it is.
    for (auto at = step.find(from); at != std::string::npos; at = step.find(from, at)) {
      step.replace(at, from.size(), "givenBox");
    }
    command += " " + quoted_for_shell(step);
  }
  // Error output is merged into the same pipe, so it shows up in the failure message; it also
  // counts as lines in the check below.
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  // fgets returns at most one byte less than this size, so a longer result line would arrive in
  // two pieces and break the line count.
  std::array<char, 65536> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
    lines.emplace_back(buffer.data());
  const int status = ::pclose(pipe);
  // Removed before the results are checked, as a failed ASSERT returns at once and would leave the
  // folder behind.
  std::filesystem::remove_all(folder);
  std::string all;
  for (const auto& line : lines) all += line;
  ASSERT_EQ(status, 0) << all;
  // One line for each of the four js steps; the two screenshots must add none.
  ASSERT_EQ(lines.size(), 4u) << all;
  const json first = json::parse(lines[0]);
  const json& fits = first["all"];
  // A short text stops at an upper bound: 72px in an ordinary box, and 2000px in the one with the
  // fill class.
  EXPECT_EQ(fits["band"]["font"], "72px") << first;
  EXPECT_EQ(fits["band"]["ready"], true);
  EXPECT_EQ(fits["band"]["opacity"], "1");
  EXPECT_EQ(fits["viewer"]["font"], "2000px");
  EXPECT_EQ(fits["empty"]["font"], "72px");
  EXPECT_EQ(fits["empty"]["ready"], true);
  EXPECT_EQ(fits["long"]["font"], "6px");  // clipped at the smallest size
  EXPECT_EQ(fits["long"]["ready"], true);
  EXPECT_EQ(fits["zero"]["ready"], false);  // no room: not fitted, hidden
  EXPECT_EQ(fits["zero"]["opacity"], "0");
  EXPECT_EQ(fits["deep"]["ready"], true);
  // Row 5's middle at the list's middle: pitch 40 + 10 + 1 + 2 x 1 = 53.
  const double expected_top = 5 * 53 + 26.5 - first["clientHeight"].get<double>() / 2;
  EXPECT_NEAR(first["scrollTop"].get<double>(), expected_top, 1.0) << first;
  EXPECT_EQ(first["sent"], json::parse(R"([{"type":"cueTextDidScroll"}])"));

  // Pending was read after a single microtask turn, before any frame could pass. Mutation
  // observers run as microtasks, so the text is already hidden but not yet fitted again.
  const json changed = json::parse(lines[1]);
  EXPECT_EQ(changed["pending"]["ready"], false) << changed;
  EXPECT_EQ(changed["pending"]["opacity"], "0");
  EXPECT_EQ(changed["after"]["ready"], true);
  EXPECT_NE(changed["after"]["font"], "72px");
  EXPECT_EQ(changed["same"], true);  // refitted by the same installation

  const json resized = json::parse(lines[2]);
  EXPECT_EQ(resized["pending"]["ready"], false) << resized;
  EXPECT_EQ(resized["pending"]["opacity"], "0");
  EXPECT_EQ(resized["after"]["ready"], true);
  // This box had no width in the first step; gaining 300px is enough to have it fitted.
  EXPECT_EQ(resized["zero"]["ready"], true);

  const json torn = json::parse(lines[3]);
  // Teardown removes the state stored under band's id. The refit of empty to something below its
  // earlier 72px shows that its own observer still works.
  EXPECT_EQ(torn["band"]["installed"], false) << torn;
  EXPECT_EQ(torn["empty"]["installed"], true);
  EXPECT_EQ(torn["empty"]["ready"], true);
  EXPECT_NE(torn["empty"]["font"], "72px");
}

}  // namespace
}  // namespace qv::ui::widgets
