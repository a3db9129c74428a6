// The bridge's install script in a real WebKitGTK window under Xvfb, with
// real key presses from xdotool: what is sent and which defaults the page
// prevents (a listener registered after the bridge's reads defaultPrevented),
// and a key held down long enough for the X server to repeat it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "ui/widgets/window_events.h"

namespace qv::ui::widgets {
namespace {

using nlohmann::json;

// Checks in a real WebKitGTK window which key presses the bridge sends and which defaults it
// prevents. The test writes a small page, builds a list of script and xdotool steps, and hands
// them as shell-quoted arguments to a Python helper under xvfb-run. The page gathers what it sees
// in window.sent and window.prevented, and a report step returns both with the field's value as
// one JSON line. Output lines are matched to expectations by position, so the two must keep the
// same order.
std::string page_shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single-quoted shell string cannot hold a quote, so it is closed, an escaped quote is
      // added, and it is reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool tool_exists(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(WindowEventsPage, RealKeysInWebKitGtk) {
  for (const char* tool : {"xvfb-run", "xdotool"}) {
    if (!tool_exists(tool)) {
      // With CI set a missing tool fails the test, so the check cannot drop out unnoticed there;
      // elsewhere it is skipped.
      if (std::getenv("CI") != nullptr) FAIL() << tool << " is not installed";
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  std::random_device rd;
  const auto folder =
      std::filesystem::temp_directory_path() / ("qv_window_keys_" + std::to_string(rd()));
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the page is written out before the
  // browser starts.
  std::ofstream(folder / "page.html")
      << "<!doctype html><html><body><input id=\"field\"><button id=\"button\">b</button>"
         "</body></html>\n";

  // Control and Shift releases are not counted in keyups, as one of them could end a report's wait
  // before the key under test is released.
  const std::string install =
      "window.sent = []; window.prevented = [];\n"
      "(function(send) {\n" +
      window_events_install_script(window_events_key()) +
      "\n})((v) => window.sent.push(v));\n"
      "window.addEventListener('keydown', (e) => window.prevented.push([e.code, "
      "e.defaultPrevented]));\n"
      "window.keyups = 0;\n"
      "window.addEventListener('keyup', (e) => { if (!/^(Control|Shift)/.test(e.code)) "
      "++window.keyups; });\n";
  // Each group: focus something, press a key, report and clear. The report
  // waits for the key's keyup, which comes after everything its press does
  // (a busy machine can take longer than any fixed pause to deliver it).
  const std::string report =
      "js:for (const until = performance.now() + 20000; window.keyups === 0;) {"
      " if (performance.now() > until) throw new Error('no keyup arrived');"
      " await new Promise((r) => setTimeout(r, 10)); }\n"
      "window.keyups = 0;\n"
      "const out = JSON.stringify([window.sent.filter((m) => m.type === 'keydown' && "
      "!m.code.startsWith('Control') && !m.code.startsWith('Shift')), "
      "window.prevented.filter(([c]) => !c.startsWith('Control') && !c.startsWith('Shift')), "
      "document.getElementById('field').value]); window.sent = []; window.prevented = []; "
      "return out;";
  // The field's content carries over between groups: the space typed first must survive
  // Ctrl+Backspace, and the caret is moved to 0 before Delete because at the end there would be
  // nothing after it to delete.
  const std::vector<std::string> steps = {
      "js:" + install,
      "js:document.getElementById('field').focus()",
      "x:key space",
      report,
      "x:key Up",
      report,
      "x:key ctrl+BackSpace",
      report,
      "x:key ctrl+1",
      report,
      "x:key ctrl+shift+1",
      report,
      "js:document.getElementById('field').setSelectionRange(0, 0)",
      "x:key Delete",
      report,
      "js:document.getElementById('button').focus()",
      "x:key space",
      report,
      // Held down: the X server's own auto-repeat.
      "x:keydown space",
      "js:await new Promise((r) => setTimeout(r, 1200)); return null;",
      "x:keyup space",
      report,
  };
  std::string command =
      "WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a "
      "/usr/bin/python3 " QV_SOURCE_DIR "/tests/ui/pages/webkit_steps.py " +
      page_shell_quoted("file://" + (folder / "page.html").string());
  for (const std::string& step : steps) command += " " + page_shell_quoted(step);
  // stderr is folded in so that a failure can print it, but a stray line there also upsets the
  // line count checked below.
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  std::array<char, 8192> buffer{};
  // A report has to fit in 8191 characters with its newline; a longer one would arrive as two
  // entries.
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
    lines.emplace_back(buffer.data());
  // pclose waits for the command to end, so the folder is removed only after that, yet before the
  // status assertion that could return early.
  const int status = ::pclose(pipe);
  std::filesystem::remove_all(folder);
  std::string all;
  for (const auto& line : lines) all += line;
  ASSERT_EQ(status, 0) << all;

  const auto keydown = [](const char* code, bool ctrl, bool shift) {
    return json{{"type", "keydown"}, {"code", code},  {"ctrl", ctrl},   {"shift", shift},
                {"alt", false},      {"meta", false}, {"repeat", false}};
  };
  struct Expected {
    const char* what;
    json sent;
    json prevented;
    const char* field;
  };
  const Expected expected[] = {
      {"Space in a field types and sends nothing", json::array(),
       json::array({json::array({"Space", false})}), " "},
      {"ArrowUp in a field is sent, its default kept",
       json::array({keydown("ArrowUp", false, false)}),
       json::array({json::array({"ArrowUp", false})}), " "},
      {"Ctrl+Backspace while typing is prevented and sent",
       json::array({keydown("Backspace", true, false)}),
       json::array({json::array({"Backspace", true})}), " "},
      {"Ctrl+1 is prevented and sent", json::array({keydown("Digit1", true, false)}),
       json::array({json::array({"Digit1", true})}), " "},
      {"Ctrl+Shift+1 is sent with its default", json::array({keydown("Digit1", true, true)}),
       json::array({json::array({"Digit1", false})}), " "},
      {"Delete in a field deletes a character and sends nothing", json::array(),
       json::array({json::array({"Delete", false})}), ""},
      {"Space on a button is prevented and sent", json::array({keydown("Space", false, false)}),
       json::array({json::array({"Space", true})}), ""},
  };
  // Seven reports with fixed results, plus the held key's at the end.
  ASSERT_EQ(lines.size(), std::size(expected) + 1) << all;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].what);
    // With exceptions off, bad JSON gives a discarded value, which is not an array, so the
    // assertion shows the raw line.
    const json got = json::parse(lines[i], nullptr, false);
    ASSERT_TRUE(got.is_array() && got.size() == 3) << lines[i];
    EXPECT_EQ(got[0], expected[i].sent);
    EXPECT_EQ(got[1], expected[i].prevented);
    EXPECT_EQ(got[2], expected[i].field);
  }
  // The held Space: its press, then repeats the page marks as such.
  const json held = json::parse(lines.back(), nullptr, false);
  ASSERT_TRUE(held.is_array() && held.size() == 3) << lines.back();
  const json& sent = held[0];
  // The number of repeats depends on timing, so only a minimum is set: the press and three
  // repeats.
  ASSERT_GE(sent.size(), 4u) << "no auto-repeat in 1.2 s: " << sent.dump();
  EXPECT_EQ(sent[0], keydown("Space", false, false));
  for (std::size_t i = 1; i < sent.size(); ++i) {
    json repeat = keydown("Space", false, false);
    repeat["repeat"] = true;
    EXPECT_EQ(sent[i], repeat) << i;
  }
}

}  // namespace
}  // namespace qv::ui::widgets
