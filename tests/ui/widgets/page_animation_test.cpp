// What runs in the page while cues play and on GO, in a real WebKitGTK page:
// the bridge's progress fill and the cue-row flash.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "state/page_scripts.h"
#include "ui/widgets/window_events.h"

namespace qv::ui::widgets {
namespace {

using nlohmann::json;

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `body` (an async function body) in a WebKitGTK page holding `html`;
// its value as JSON.
json run_in_webkit(const std::string& html, const std::string& body) {
  std::random_device rd;
  const auto folder =
      std::filesystem::temp_directory_path() / ("qv_page_animation_" + std::to_string(rd()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "page.html") << html;
  const std::string command =
      "WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a "
      "/usr/bin/python3 " QV_SOURCE_DIR "/tests/ui/pages/webkit_eval.py " +
      shell_quote("file://" + (folder / "page.html").string()) + " " + shell_quote(body) + " 2>&1";
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe != nullptr) {
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    EXPECT_EQ(::pclose(pipe), 0) << out;
  }
  std::filesystem::remove_all(folder);
  const json value = json::parse(out, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << out;
  return value;
}

bool missing_display() {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") == 0) return false;
  if (std::getenv("CI") != nullptr) ADD_FAILURE() << "xvfb-run is not installed";
  return true;
}

TEST(PageAnimation, FillIsWrittenOnlyWhilePlayingWithinItsSpan) {
  if (missing_display()) GTEST_SKIP() << "xvfb-run is not installed";
  // Start times relative to the page's clock: [start offset ms, duration].
  const std::string html =
      "<!doctype html><html><body>"
      "<div class=\"cue-row playing\" id=\"half\" data-duration=\"600000\"></div>"
      "<div class=\"waveform playing\" id=\"wave\" data-duration=\"600000\"></div>"
      "<div class=\"pad playing\" id=\"pad\" data-duration=\"600000\"></div>"
      "<div class=\"cue-row playing\" id=\"future\" data-duration=\"600000\"></div>"
      "<div class=\"cue-row playing\" id=\"ended\" data-duration=\"1000\"></div>"
      "<div class=\"cue-row playing\" id=\"zero\" data-duration=\"0\"></div>"
      "<div class=\"cue-row playing\" id=\"no-duration\"></div>"
      "<div class=\"cue-row\" id=\"not-playing\" data-duration=\"600000\"></div>"
      // The list's ghost row is drawn only during a drag; a view that is
      // not shown has nothing to draw.
      "<div class=\"cue-list\"><div class=\"cue-row ghost playing\" id=\"ghost\""
      " data-duration=\"600000\"></div></div>"
      "<div class=\"cue-list dragging\"><div class=\"cue-row ghost playing\""
      " id=\"dragged-ghost\" data-duration=\"600000\"></div></div>"
      "<div style=\"display: none\"><div class=\"pad playing\" id=\"hidden-pad\""
      " data-duration=\"600000\"></div></div>"
      "</body></html>\n";
  const std::string body =
      "const now = Date.now();\n"
      "const start = { half: now - 300000, wave: now - 300000, pad: now, future: now + 60000,"
      "  ended: now - 5000, zero: now - 1000, 'no-duration': now - 1000,"
      "  'not-playing': now - 300000, ghost: now - 300000, 'dragged-ghost': now - 300000,"
      "  'hidden-pad': now - 300000 };\n"
      "for (const [id, at] of Object.entries(start)) {\n"
      "  const e = document.getElementById(id);\n"
      "  e.setAttribute('data-started-at', String(at));\n"
      "  e.style.setProperty('--fill', 'kept');\n"
      "}\n"
      "(function(send) {\n" +
      window_events_install_script(window_events_key()) +
      "\n})(() => {});\n"
      // The loop's first frames, counted: a busy machine can let a timer
      // pass without one.
      "for (let n = 0; n < 2; ++n) await new Promise((r) => requestAnimationFrame(r));\n"
      "const fill = (id) => document.getElementById(id).style.getPropertyValue('--fill');\n"
      "const fills = Object.fromEntries(Object.keys(start).map((id) => [id, fill(id)]));\n"
      "return { ...fills, read: Date.now() - now };\n";
  const json got = run_in_webkit(html, body);
  ASSERT_TRUE(got.is_object()) << got;
  // From the script's start up to the read, which a busy machine may delay.
  const double read_ms = got.value("read", 0.0);
  for (const char* id : {"half", "wave", "dragged-ghost"}) {
    const double fill = std::stod(got.value(id, "-1"));
    EXPECT_GE(fill, 0.5) << id << ": " << got;
    EXPECT_LE(fill, (300'000 + read_ms) / 600'000) << id << ": " << got;
  }
  const double pad = std::stod(got.value("pad", "-1"));
  EXPECT_GE(pad, 0.0) << got;
  EXPECT_LE(pad, read_ms / 600'000) << got;
  for (const char* id :
       {"future", "ended", "zero", "no-duration", "not-playing", "ghost", "hidden-pad"}) {
    EXPECT_EQ(got.value(id, ""), "kept") << id;
  }
}

// A playing row that is not drawn when the loop looks (its list not shown
// yet, its window not sized yet) gets its fill as soon as it is drawn, also
// when nothing the loop watches in the page changed: with nothing else
// playing, no timer would ever look again, and the row would show no
// progress for its whole length.
TEST(PageAnimation, FillStartsWhenAPlayingRowIsDrawn) {
  if (missing_display()) GTEST_SKIP() << "xvfb-run is not installed";
  // Each case: how its row's list is hidden, and the script that shows it.
  struct Case {
    const char* id;
    const char* list_attributes;
    const char* show;
  };
  const Case cases[] = {
      {"style", "style=\"display: none\"", "list.style.display = 'block';"},
      {"width", "style=\"width: 0\"", "list.style.removeProperty('width');"},
      {"sheet", "class=\"later\"", "document.getElementById('late').sheet.deleteRule(0);"},
      {"class", "class=\"folded\"", "list.classList.remove('folded');"},
  };
  std::string html =
      "<!doctype html><html><head><style id=\"late\">.later { display: none }</style>"
      "<style>.folded { display: none }</style></head><body>";
  std::string show = "const shows = {\n";
  for (const Case& c : cases) {
    html += "<div id=\"" + std::string(c.id) + "-list\" " + c.list_attributes +
            "><div class=\"cue-row playing\" id=\"" + c.id +
            "\" data-duration=\"600000\"></div></div>";
    show += "  '" + std::string(c.id) + "': (list) => { " + c.show + " },\n";
  }
  html += "</body></html>\n";
  show += "};\n";
  const std::string body =
      show +
      "const frames = async () => {\n"
      "  for (let n = 0; n < 2; ++n) await new Promise((r) => requestAnimationFrame(r));\n"
      "};\n"
      "const now = Date.now();\n"
      "for (const id of Object.keys(shows)) {\n"
      "  const e = document.getElementById(id);\n"
      "  e.setAttribute('data-started-at', String(now - 300000));\n"
      "  e.style.setProperty('--fill', 'kept');\n"
      "}\n"
      "(function(send) {\n" +
      window_events_install_script(window_events_key()) +
      "\n})(() => {});\n"
      "await frames();\n"
      "const fill = (id) => document.getElementById(id).style.getPropertyValue('--fill');\n"
      "const hidden = Object.fromEntries(Object.keys(shows).map((id) => [id, fill(id)]));\n"
      // One list at a time, its row stopped again before the next: a pass
      // for one row must not be what draws another.
      "const drawn = {};\n"
      "for (const [id, show] of Object.entries(shows)) {\n"
      "  show(document.getElementById(id + '-list'));\n"
      "  await frames();\n"
      "  const row = document.getElementById(id);\n"
      "  drawn[id] = [row.clientWidth, fill(id)];\n"
      "  row.classList.remove('playing');\n"
      "  await new Promise((r) => setTimeout(r, 0));\n"
      "}\n"
      "return { hidden, drawn, read: Date.now() - now };\n";
  const json got = run_in_webkit(html, body);
  ASSERT_TRUE(got.is_object()) << got;
  for (const Case& c : cases) {
    EXPECT_EQ(got["hidden"].value(c.id, ""), "kept") << c.id << ": " << got;
    const json& drawn = got["drawn"][c.id];
    ASSERT_TRUE(drawn.is_array()) << c.id << ": " << got;
    EXPECT_GT(drawn[0].get<int>(), 0) << c.id << ": " << got;
    const std::string text = drawn[1].get<std::string>();
    const double fill = text == "kept" ? -1 : std::stod(text);
    // 300 s into 600 s when the script began, and no later than the read.
    EXPECT_GE(fill, 0.5) << c.id << ": " << got;
    EXPECT_LE(fill, (300'000 + got.value("read", 0.0)) / 600'000) << c.id << ": " << got;
  }
}

TEST(PageAnimation, InstallationsShareOneFillTimerThatRunsOnlyWhileSomethingPlays) {
  if (missing_display()) GTEST_SKIP() << "xvfb-run is not installed";
  // 60 s over the page's width: the fill moves a pixel every 75 ms or so.
  const std::string html =
      "<!doctype html><html><body>"
      "<div class=\"cue-row playing\" id=\"row\" data-duration=\"60000\"></div>"
      "</body></html>\n";
  std::vector<std::string> keys;
  for (int i = 0; i < 4; ++i) keys.push_back(window_events_key());
  const auto install = [](const std::string& key) {
    return "(function(send) {\n" + window_events_install_script(key) + "\n})(() => {});\n";
  };
  // The page's timers and frame requests, counted: the most pending at once,
  // how many fired, and whether any frame was asked for.
  std::string body = R"js(
const timeout = window.setTimeout.bind(window);
const clear = window.clearTimeout.bind(window);
const request = window.requestAnimationFrame.bind(window);
const pending = new Set();
let most = 0, fired = 0, frames = 0;
window.setTimeout = (f, ms) => {
  const id = timeout(() => { pending.delete(id); ++fired; f(); }, ms);
  pending.add(id);
  most = Math.max(most, pending.size);
  return id;
};
window.clearTimeout = (id) => { pending.delete(id); clear(id); };
window.requestAnimationFrame = (f) => { ++frames; return request(f); };
const row = document.getElementById("row");
row.setAttribute("data-started-at", String(Date.now() - 30000));
// Timers and frames asked for, whether the fill moved from a value the
// application's patch could have left, and what is left pending: while
// something plays, until the loop's timer has fired (at most 20 s, since a
// busy machine runs it late); else over 300 ms, in which it would have.
const watch = async (playing) => {
  most = pending.size; fired = 0; frames = 0;
  row.style.setProperty("--fill", "kept");
  const until = performance.now() + (playing ? 20000 : 300);
  while (!(playing && fired > 0) && performance.now() < until) {
    await new Promise((r) => timeout(r, playing ? 10 : 300));
  }
  return { most, fired: fired > 0, frames, pending: pending.size,
           filled: row.style.getPropertyValue("--fill") !== "kept" };
};
const seen = {};
)js";
  body += install(keys[0]) + install(keys[1]) + install(keys[2]);
  body += "seen.three = await watch(true);\n";
  body += window_events_removal_script(keys[0]) + window_events_removal_script(keys[1]);
  body += "seen.one = await watch(true);\n";
  body += window_events_removal_script(keys[2]) + window_events_removal_script(keys[2]);
  body += "seen.none = await watch(false);\n";
  body += install(keys[3]);
  body += "seen.again = await watch(true);\n";
  // Installed, but nothing plays: nothing runs until a row plays again.
  body += "row.classList.remove('playing');\nawait new Promise((r) => timeout(r, 0));\n";
  body += "seen.idle = await watch(false);\n";
  body += "row.classList.add('playing');\nawait new Promise((r) => timeout(r, 0));\n";
  body += "seen.replayed = await watch(true);\n";
  body += window_events_removal_script(keys[3]);
  body += "return seen;\n";
  const json got = run_in_webkit(html, body);
  ASSERT_TRUE(got.is_object()) << got;
  for (const char* phase : {"three", "one", "again", "replayed"}) {
    const json& seen = got[phase];
    EXPECT_EQ(seen.value("most", 0), 1) << phase;
    EXPECT_TRUE(seen.value("fired", false)) << phase;
    EXPECT_EQ(seen.value("pending", 0), 1) << phase;
    EXPECT_TRUE(seen.value("filled", false)) << phase;
    EXPECT_EQ(seen.value("frames", -1), 0) << phase;
  }
  for (const char* phase : {"none", "idle"}) {
    EXPECT_EQ(
        got[phase],
        (json{{"most", 0}, {"fired", false}, {"frames", 0}, {"pending", 0}, {"filled", false}}))
        << phase;
  }
}

// A row's played part is drawn as a box up to the last whole 64 px step and
// one from there to the fill, so a pass repaints at most a step's width.
TEST(PageAnimation, FillSettlesInWholeStepsOfTheElementsWidth) {
  if (missing_display()) GTEST_SKIP() << "xvfb-run is not installed";
  // 640 px over 6.4 s, 100 px a second; [ms in, expected settled fraction].
  const std::string html =
      "<!doctype html><html><body style=\"margin: 0\">"
      "<div class=\"cue-row playing\" id=\"a\" style=\"width: 640px\" data-duration=\"6400\"></div>"
      "<div class=\"cue-row playing\" id=\"b\" style=\"width: 640px\" data-duration=\"6400\"></div>"
      "<div class=\"cue-row playing\" id=\"c\" style=\"width: 640px\" data-duration=\"6400\"></div>"
      "</body></html>\n";
  const std::string body =
      // The page's clock held at the script's start: a pass a busy machine
      // runs late still stands for the times below.
      "const now = Date.now();\n"
      "Date.now = () => now;\n"
      "const ms = { a: 300, b: 1000, c: 6000 };\n"
      "for (const [id, at] of Object.entries(ms)) document.getElementById(id).setAttribute("
      "  'data-started-at', String(now - at));\n"
      "(function(send) {\n" +
      window_events_install_script(window_events_key()) +
      "\n})(() => {});\n"
      "const style = (id, name) => document.getElementById(id).style.getPropertyValue(name);\n"
      "return Object.fromEntries(Object.keys(ms).map((id) =>"
      "  [id, [style(id, '--fill-settled'), style(id, '--fill')]]));\n";
  const json got = run_in_webkit(html, body);
  ASSERT_TRUE(got.is_object()) << got;
  // 30 px, 100 px and 600 px in: nothing settled, one step, nine steps.
  struct Case {
    const char* id;
    double settled;
    double fill;
  };
  for (const Case& c :
       {Case{"a", 0.0, 300 / 6400.0}, {"b", 0.1, 1000 / 6400.0}, {"c", 0.9, 6000 / 6400.0}}) {
    ASSERT_TRUE(got[c.id].is_array()) << c.id << ": " << got;
    EXPECT_DOUBLE_EQ(std::stod(got[c.id][0].get<std::string>()), c.settled) << c.id << ": " << got;
    EXPECT_DOUBLE_EQ(std::stod(got[c.id][1].get<std::string>()), c.fill) << c.id << ": " << got;
  }
}

// Each pass repaints, so fills that move at their own pace are written
// together, at most every 200 ms, however often a pixel is crossed.
TEST(PageAnimation, FillsMoveTogetherInPassesAtMostEvery200Ms) {
  if (missing_display()) GTEST_SKIP() << "xvfb-run is not installed";
  // A pixel every ~75 ms and every ~37 ms, crossed at different moments.
  const std::string html =
      "<!doctype html><html><body>"
      "<div class=\"cue-row playing\" id=\"a\" data-duration=\"60000\"></div>"
      "<div class=\"pad playing\" id=\"b\" data-duration=\"30000\"></div>"
      "</body></html>\n";
  const std::string body =
      "const now = Date.now();\n"
      "document.getElementById('a').setAttribute('data-started-at', String(now - 20013));\n"
      "document.getElementById('b').setAttribute('data-started-at', String(now - 1029));\n"
      "const writes = { a: [], b: [] };\n"
      // A pass may write an element's style twice (its settled step and its
      // fill), which the observer hears of together: one pass, timed once (a
      // busy machine may hold the page between two ids' reads of the clock).
      "new MutationObserver((records) => { const at = performance.now();"
      "  for (const id of new Set(records.map((r) => r.target.id))) writes[id].push(at); })"
      ".observe(document.body, { subtree: true, attributes: true, attributeFilter: ['style'] });\n"
      "(function(send) {\n" +
      window_events_install_script(window_events_key()) +
      "\n})(() => {});\n"
      // Until four passes were seen (at most 20 s): a busy machine runs the
      // loop's timer late, so a fixed wait could see only one.
      "for (const until = performance.now() + 20000;"
      "     writes.a.length < 4 && performance.now() < until;)"
      "  await new Promise((r) => setTimeout(r, 50));\n"
      "return writes;\n";
  const json got = run_in_webkit(html, body);
  ASSERT_TRUE(got.is_object()) << got;
  const std::vector<double> a = got["a"], b = got["b"];
  // The first pass at once, then one each 200 ms or more.
  EXPECT_GE(a.size(), 4u) << got;
  EXPECT_EQ(a.size(), b.size()) << got;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    EXPECT_NEAR(a[i], b[i], 5.0) << "pass " << i << ": " << got;
    if (i > 0) {
      // Timed when the observer is called, which a busy page delays for one
      // pass and not the next; the fills' own pace would be 37-75 ms.
      EXPECT_GE(a[i] - a[i - 1], 150.0) << "pass " << i << ": " << got;
    }
  }
}

// A playing row's or pad's running times are the page's: whole seconds from
// when its start was heard up to its length, and what remains of it, put
// right at once when the application writes them anew, in the cells' own
// text nodes. The page's clock is the test's: it reads the script's start
// until the test moves it 700 ms on, so what is shown follows from when the
// passes were due, not from how soon a busy machine ran them.
TEST(PageAnimation, RunningTimesCountFromWhenTheStartWasHeard) {
  if (missing_display()) GTEST_SKIP() << "xvfb-run is not installed";
  const auto row = [](const std::string& id, const std::string& cls, int duration_ms) {
    return "<div class=\"" + cls + "\" id=\"" + id + "\" data-started-at=\"1\"" +
           " data-duration=\"" + std::to_string(duration_ms) + "\">" +
           "<div class=\"label timestamp elapsed\">kept</div>" +
           "<div class=\"label timestamp remaining\">kept</div></div>";
  };
  // Heard that many ms from the script's start (none: no such attribute);
  // the times shown at its start, and 700 ms later.
  struct Case {
    const char* id;
    const char* cls;
    int duration_ms;
    const char* heard;
    std::pair<const char*, const char*> first;
    std::pair<const char*, const char*> later;
  };
  const Case cases[] = {
      {"running",
       "cue-row playing",
       125'900,
       "-5500",
       {"00:00:05", "-00:02:00"},
       {"00:00:06", "-00:01:59"}},
      {"hours",
       "cue-row playing",
       10'000'000,
       "-3723200",
       {"01:02:03", "-01:44:37"},
       {"01:02:03", "-01:44:37"}},
      {"turning",
       "cue-row playing",
       60'000,
       "-700",
       {"00:00:00", "-00:01:00"},
       {"00:00:01", "-00:00:59"}},
      {"past-its-end",
       "cue-row playing",
       40'000,
       "-50000",
       {"00:00:40", "-00:00:00"},
       {"00:00:40", "-00:00:00"}},
      {"not-heard-yet",
       "cue-row playing",
       60'000,
       "3000",
       {"00:00:00", "-00:01:00"},
       {"00:00:00", "-00:01:00"}},
      {"pad",
       "pad playing",
       61'000,
       "-61000",
       {"00:01:01", "-00:00:00"},
       {"00:01:01", "-00:00:00"}},
      {"no-times", "cue-row playing", 60'000, nullptr, {"kept", "kept"}, {"kept", "kept"}},
      {"stopped", "cue-row", 60'000, "-5500", {"kept", "kept"}, {"kept", "kept"}},
  };
  std::string html = "<!doctype html><html><body>";
  std::string heard = "{";
  for (const Case& c : cases) {
    html += row(c.id, c.cls, c.duration_ms);
    if (c.heard) heard += "\"" + std::string(c.id) + "\": " + c.heard + ",";
  }
  html += "</body></html>\n";
  heard += "}";
  const std::string body =
      "const now = Date.now();\n"
      "let clock = now, reads = 0;\n"
      "Date.now = () => { ++reads; return clock; };\n"
      "for (const [id, ms] of Object.entries(" +
      heard +
      ")) document.getElementById(id)"
      "  .setAttribute('data-times-from', String(now + ms));\n"
      "const nodes = [...document.querySelectorAll('.timestamp')].map((e) => e.firstChild);\n"
      "(function(send) {\n" +
      window_events_install_script(window_events_key()) +
      "\n})(() => {});\n"
      "const texts = () => Object.fromEntries([...document.body.children].map((e) =>"
      "  [e.id, [e.querySelector('.elapsed').textContent,"
      "          e.querySelector('.remaining').textContent]]));\n"
      "const first = texts();\n"
      // The application's diff writes a time anew: the page puts it right
      // before anything is drawn.
      "document.querySelector('#running .elapsed').firstChild.data = '00:00:04';\n"
      "await Promise.resolve(); await Promise.resolve();\n"
      "const rewritten = document.querySelector('#running .elapsed').textContent;\n"
      // 700 ms on, and the pass the loop's own timer runs after that.
      "clock = now + 700;\n"
      "const before = reads;\n"
      "while (reads === before) await new Promise((r) => setTimeout(r, 50));\n"
      "return { first, rewritten, later: texts(),"
      "  same: nodes.every((n, i) => n === document.querySelectorAll('.timestamp')[i].firstChild) "
      "};\n";
  const json got = run_in_webkit(html, body);
  ASSERT_TRUE(got.is_object()) << got;
  for (const Case& c : cases) {
    EXPECT_EQ(got["first"][c.id], json::array({c.first.first, c.first.second})) << c.id;
    EXPECT_EQ(got["later"][c.id], json::array({c.later.first, c.later.second})) << c.id;
  }
  EXPECT_EQ(got["rewritten"], "00:00:05");
  EXPECT_EQ(got["same"], true);
}

TEST(PageAnimation, FlashRunsOne800MsLinearAnimationAndASecondFlashRestartsIt) {
  if (missing_display()) GTEST_SKIP() << "xvfb-run is not installed";
  const std::string html =
      "<!doctype html><html><body><div id=\"cue-row-overlay-3\" "
      "style=\"width: 100px; height: 20px\"></div></body></html>\n";
  const std::string body =
      "const overlay = document.getElementById('cue-row-overlay-3');\n" +
      state::flash_cue_script(3) +
      "const first = overlay.getAnimations()[0];\n"
      "await new Promise((r) => setTimeout(r, 100));\n" +
      state::flash_cue_script(3) + state::flash_cue_script(9) +  // no such row: nothing
      "const running = overlay.getAnimations();\n"
      "const timing = running[0].effect.getTiming();\n"
      "const frames = running[0].effect.getKeyframes().map((k) => k.backgroundColor);\n"
      "return { count: running.length, firstState: first.playState, duration: timing.duration,"
      "  easing: timing.easing, fill: timing.fill, frames,"
      "  current: running[0].currentTime < 50, others: document.getAnimations().length };\n";
  const json got = run_in_webkit(html, body);
  EXPECT_EQ(got.value("count", 0), 1);
  EXPECT_EQ(got.value("others", 0), 1);
  EXPECT_EQ(got.value("firstState", ""), "idle");  // cancelled
  EXPECT_EQ(got.value("duration", 0), 800);
  EXPECT_EQ(got.value("easing", ""), "linear");
  EXPECT_EQ(got.value("fill", ""), "auto");  // no fill mode: the sheet's background returns
  EXPECT_EQ(got.value("frames", json()), (json{"rgba(255, 0, 0, 0.5)", "transparent"}));
  EXPECT_TRUE(got.value("current", false)) << "the second flash starts from the beginning";
}

}  // namespace
}  // namespace qv::ui::widgets
