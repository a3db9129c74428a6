/*
 * Tests the clock window from its time text up to its layout in a real browser engine. Most tests
 * mount the window on a headless page with a time source they control, and turn the event loop by
 * hand, so ticks and redraws happen only while a test runs it. The layout test saves the markup
 * that the headless page produced and has WebKitGTK measure it in frames of several shapes. The
 * midnight test starts this same program again under a faked wall clock and reads what the child
 * prints.
 */
#include "ui/windows/clock/clock_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "faketime.h"
#include "real_component.h"
#include "state/alert_store.h"
#include "state/show_registries.h"
#include "timecode/clock.h"
#include "ui/assets/assets.h"
#include "ui/core/headless_page.h"
#include "ui/core/renderer.h"
#include "ui/windows/clock/clock.h"
#include "ui/windows/quiet_store.h"
#include "ui/windows/window_root.h"

namespace qv::ui::windows {
namespace {

// Sets the time zone of the whole process and puts the old one back when it goes out of scope.
// Nested uses undo themselves in reverse: in the test below the second one restores UTC, then the
// first restores what was there before.
struct ClockZone {
  explicit ClockZone(const char* tz) {
    // Copied at once, because the pointer from getenv may not survive the setenv that follows.
    if (const char* old = std::getenv("TZ")) saved = old;
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again for later local time conversions.
    tzset();
  }
  ~ClockZone() {
    if (saved) {
      setenv("TZ", saved->c_str(), 1);
    } else {
      // A variable that was not set before has to be removed, since an empty TZ is not the same as
      // none.
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> saved;
};

TEST(LocalTimeText, HoursRunFromMidnightToElevenAcrossTheDayTurn) {
  ClockZone utc("UTC");
  struct Case {
    std::time_t at;
    const char* shown;
  };
  // 2026-01-01 23:59:59 UTC and the second after it.
  for (auto c : {Case{1767311999, "23:59:59"}, Case{1767312000, "00:00:00"},
                 Case{1767312000 + 13 * 3600 + 5, "13:00:05"}}) {
    EXPECT_EQ(local_time_text(c.at), c.shown) << c.at;
  }
  // In this POSIX form the sign is reversed: CET-1 is one hour ahead of UTC, so 23:59:59 becomes
  // 00:59:59 on the next day.
  ClockZone berlin("CET-1");
  EXPECT_EQ(local_time_text(1767311999), "00:59:59");
}

// Keeps each keep-above request in order and turns open to false on close, which is all the tests
// look at.
struct FakeClockWindow final : DesktopWindow {
  bool open = true;
  std::vector<bool> above;
  bool is_open() const override { return open; }
  platform::shell::WindowGeometry geometry() const override { return {}; }
  bool is_fullscreen() const override { return false; }
  void leave_fullscreen() override {}
  bool is_visible() const override { return true; }
  bool is_minimised() const override { return false; }
  void focus() override {}
  void close() override { open = false; }
  void set_keep_above(bool a) override { above.push_back(a); }
};

// The host needs a backend, but these tests hand over their own window, so nothing is created
// here.
struct NoClockBackend final : WindowBackend {
  std::shared_ptr<DesktopWindow> create(WindowHost&, NewWindow) override { return nullptr; }
};

// The clock window as registered, with the time read from the test.
struct TimedProps {
  std::shared_ptr<ClockTime> time;
  WindowProps props;
  // Points at the fixture's field, which is filled in during rendering.
  std::shared_ptr<state::AlertStore>* alerts = nullptr;
  // Only the time source decides equality; the window props and the alerts pointer do not take
  // part.
  bool operator==(const TimedProps& o) const { return time == o.time; }
};
core::VNode render_timed(const TimedProps& p) {
  // Must come before the window is built, so that the window finds this time source in its context
  // and not the real one.
  core::provide_context(p.time);
  *p.alerts = core::use_context<state::AlertStore>();
  return *program_window_contents(nullptr).make(WindowKind::clock, p.props);
}
const core::FunctionComponent<TimedProps> timed{"timed_clock_window", render_timed};

struct ClockWindowTest : ::testing::Test {
  runtime::asio::io_context io;
  core::Renderer renderer{io.get_executor()};
  std::shared_ptr<core::HeadlessPage> page = std::make_shared<core::HeadlessPage>();
  std::shared_ptr<state::GlobalStore> store = window_tests::quiet_store();
  NoClockBackend backend;
  std::shared_ptr<FakeClockWindow> window = std::make_shared<FakeClockWindow>();
  std::shared_ptr<WindowHost> host;
  std::shared_ptr<ClockTime> time = std::make_shared<ClockTime>();
  std::shared_ptr<state::ShowRegistries> show = std::make_shared<state::ShowRegistries>();
  // Counts the reads of the time, so the text on the page tells how often it was asked for:
  // "12:00:01" is the second read. The format holds for ten reads, 0 to 9.
  int reads = 0;
  std::shared_ptr<state::AlertStore> alerts;

  void SetUp() override {
    time->now = [this] { return "12:00:0" + std::to_string(reads++); };
    WindowContents contents;
    // Wraps the registered clock window, so that the test's time and the alert lookup are set up
    // around it.
    contents.set(WindowKind::clock, [this](const WindowProps& p) {
      return timed(TimedProps{time, p, &alerts});
    });
    host = std::make_shared<WindowHost>(store, io.get_executor(), backend, std::move(contents));
    host->registries = show;
  }
  // Runs what is ready without waiting for timers that are not yet due. The restart is needed
  // because a context that ran out of work stays stopped, and several rounds let one update cause
  // the next.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      io.restart();
      io.poll();
    }
  }
  // Mounts through the window root, as tests of Escape and the dialog need. The caller has to keep
  // the returned root, since dropping it takes the window off the page.
  std::unique_ptr<core::Root> mount() {
    auto links = std::make_shared<const WindowRootLinks>(WindowRootLinks{
        .host = host,
        .context = std::make_shared<WindowContext>(WindowContext{host, window}),
        .kind = WindowKind::clock,
        .props = {.store = store, .cue_index = 0, .cue_id = {}, .imports = nullptr},
        .window = nullptr,
        .centre_on = {},
    });
    auto root = renderer.mount(page, window_root(WindowRootProps{links}));
    settle();
    return root;
  }
  void key(const char* code) {
    page->send_on_channel(0, {{"type", "keydown"}, {"code", code}});
    settle();
  }
  // Needs the clock to be on the page, as the lookup is used without a check.
  std::string clock_text() {
    return page->text_content(*page->query_one(".clock-fit .text-auto-size"));
  }
  // Replaces the whole list and keeps the given order, which is the order the rows are expected
  // in.
  void set_sources(std::vector<std::pair<std::string, std::string>> ids_names) {
    store->project.update([&](model::Project& p) {
      p.timecode_sources.clear();
      for (auto& [id, name] : ids_names) {
        model::TimecodeSource source;
        source.id = id;
        source.name = name;
        p.timecode_sources.push_back(std::move(source));
      }
    });
  }
};

TEST_F(ClockWindowTest, WithoutSourcesOnlyTheClockShowsWithCountZero) {
  auto root = mount();
  auto windows = page->query(".clock-window");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(page->attribute(windows[0], "class"), "clock-window full overflow-hidden");
  // The sheet gets the number of sources through this property, so it is there even when it is
  // zero.
  EXPECT_EQ(page->attribute(windows[0], "style"), "--tc-count: 0");
  EXPECT_EQ(page->query(".clock-timecodes").size(), 0u);
  // Set at mount, then once by the task as it starts.
  EXPECT_EQ(clock_text(), "12:00:01");
}

TEST_F(ClockWindowTest, TheClockTicksOnceASecondFromItsStart) {
  auto root = mount();
  EXPECT_EQ(clock_text(), "12:00:01");
  io.restart();
  // Real time passes here: 600 ms is short of the first tick, and the further 500 ms reach 1.1 s,
  // past the first tick but well before the second.
  io.run_for(std::chrono::milliseconds(600));
  settle();
  EXPECT_EQ(clock_text(), "12:00:01");
  io.restart();
  io.run_for(std::chrono::milliseconds(500));
  settle();
  EXPECT_EQ(clock_text(), "12:00:02");
}

TEST_F(ClockWindowTest, OneRowPerSourceInProjectOrderWithALiveReadOut) {
  set_sources({{"tc-b", "Stage LTC"}, {"tc-a", "Art-Net in"}, {"tc-c", "Spare"}});
  // Only two of the three sources get a clock, so the rows cover a running clock, a stopped one
  // and a missing one.
  std::vector<timecode::ClockSpec> specs{{"tc-b", timecode::FrameRate::Fps25, {}},
                                         {"tc-a", timecode::FrameRate::Fps2997Df, {}}};
  show->clocks.sync(specs);
  show->clocks.start("tc-b", model::Duration::from_seconds(10));
  auto root = mount();
  EXPECT_EQ(page->attribute(*page->query_one(".clock-window"), "style"), "--tc-count: 3");
  auto rows = page->query(".clock-timecodes .clock-timecode");
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> labels;
  for (auto row : page->query(".clock-timecode .label")) labels.push_back(page->text_content(row));
  EXPECT_EQ(labels, (std::vector<std::string>{"Stage LTC", "Art-Net in", "Spare"}));
  auto shown = page->query(".clock-timecode .timecode-display");
  ASSERT_EQ(shown.size(), 3u);
  // Leaves out the frames, which move on while the test runs.
  EXPECT_EQ(page->text_content(shown[0]).substr(0, 8), "00:00:10");
  // The semicolon before the frames marks drop-frame timecode, and it stays even when no time is
  // shown.
  EXPECT_EQ(page->text_content(shown[1]), "--:--:--;--");  // stopped drop-frame
  EXPECT_EQ(page->text_content(shown[2]), "--:--:--:--");  // no clock at all
  show->clocks.stop("tc-b");
  io.restart();
  // Long enough for the read-out to notice by itself that its clock has stopped.
  io.run_for(std::chrono::milliseconds(60));
  settle();
  EXPECT_EQ(page->text_content(page->query(".clock-timecode .timecode-display")[0]), "--:--:--:--");
}

TEST_F(ClockWindowTest, FloatsWhileTheMainWindowHasTheFocus) {
  auto root = mount();
  store->main_window_focused.set(false);
  settle();
  store->main_window_focused.set(true);
  settle();
  // The first true comes from mounting, as the main window counts as focused from the start. The
  // other two follow the changes above.
  EXPECT_EQ(window->above, (std::vector<bool>{true, false, true}));
}

TEST_F(ClockWindowTest, EscapeClosesUnlessTheDialogTakesItAndOtherKeysDoNothing) {
  auto root = mount();
  key("KeyA");
  key("Space");
  EXPECT_TRUE(window->open);

  // Filled by render_timed, so it is set only once the window has been mounted.
  ASSERT_TRUE(alerts);
  alerts->show(
      {.title = "Remove source", .yes = "Remove", .cancel = state::CancelButton::shown},
      [](state::AlertResult, std::optional<std::string>) -> runtime::Task<void> { co_return; });
  settle();
  // One key press must do one thing: the first Escape hides the dialog and leaves the window open,
  // and the second closes the window.
  key("Escape");  // the dialog's
  EXPECT_FALSE(alerts->view.peek().visible);
  EXPECT_TRUE(window->open);
  key("Escape");
  EXPECT_FALSE(window->open);
}

// The window's own markup in frames of several shapes, laid out by WebKitGTK
// with the embedded sheets: the clock takes the smaller of a fifth of the
// width and 80 % of the height it has (a fifth, as "00:00:00" is about
// 4.5 em wide), and the read-outs take more columns in wider windows, never
// more than there are sources.
TEST_F(ClockWindowTest, TheSheetFitsTheClockAndSetsReadOutColumnsByShape) {
  QV_REQUIRE_REAL(std::system("command -v xvfb-run >/dev/null 2>&1") == 0,
                  "xvfb-run is not installed");
  std::random_device rd;
  const auto folder = std::filesystem::temp_directory_path() / ("qv_clock_" + std::to_string(rd()));
  for (const assets::Asset& asset : assets::all()) {
    // The leading slash is cut off, because joining an absolute path would replace the folder
    // instead of extending it.
    const auto path = folder / std::string(asset.url.substr(1));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(asset.bytes.data()),
               static_cast<std::streamsize>(asset.bytes.size()));
  }
  // A fixed text gives each frame the same clock width to measure, and the read counter would soon
  // add a digit.
  time->now = [] { return std::string("00:00:00"); };
  // The window's document with n sources, its sheets read from the folder.
  auto document_with = [&](int n) {
    std::vector<std::pair<std::string, std::string>> sources;
    for (int i = 0; i < n; ++i)
      sources.emplace_back("tc" + std::to_string(i), "Source " + std::to_string(i));
    set_sources(sources);
    // Each document needs its own mount with its own sources. The markup is copied out before the
    // root is dropped.
    auto root = mount();
    std::string html = page->html();
    root.reset();
    settle();
    for (std::size_t at = 0; (at = html.find("=\"/", at)) != std::string::npos;) {
      html.replace(at, 3, "=\"file://" + folder.string() + "/");
    }
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body class=\"dark \">" +
           html + "</body></html>";
  };
  // Makes a document fit inside a double-quoted attribute. Going character by character keeps the
  // ampersand of a fresh &quot; from being escaped again.
  auto attribute_text = [](std::string text) {
    std::string out;
    for (char c : text) {
      if (c == '&') {
        out += "&amp;";
      } else if (c == '"') {
        out += "&quot;";
      } else {
        out += c;
      }
    }
    return out;
  };
  struct Case {
    int width, height, sources, columns;
  };
  // Pairs of widths sit on both sides of each limit: 899/600 is about 1.498 and 900/600 is 1.5,
  // while 999/400 is 2.4975 and 1000/400 is 2.5.
  const Case cases[] = {
      {800, 600, 3, 1},                      // 4:3
      {899, 600, 3, 1},                      // just under 3:2
      {900, 600, 3, 2},                      // 3:2
      {960, 540, 3, 2},                      // 16:9
      {999, 400, 3, 2},                      // just under 5:2
      {1000, 400, 3, 3},                     // 5:2
      {1200, 400, 3, 3},                     // 3:1
      {1200, 400, 2, 2},                     // no more columns than sources
      {1200, 400, 1, 1}, {1200, 400, 0, 0},  // the clock alone
  };
  std::string frames;
  for (const Case& c : cases) {
    // An iframe has its own viewport, so rules that depend on the window's shape see the frame's
    // size, and a single browser run covers all the cases.
    frames += "<iframe style=\"border: 0; display: block\" width=\"" + std::to_string(c.width) +
              "\" height=\"" + std::to_string(c.height) + "\" srcdoc=\"" +
              attribute_text(document_with(c.sources)) + "\"></iframe>";
  }
  std::ofstream(folder / "page.html")
      << "<!DOCTYPE html><html><body>" << frames << "</body></html>";
  // Waits for the fonts, since the text width depends on them. The computed column template lists
  // one size per column, so counting its parts gives the columns. The script is passed to the
  // shell in single quotes and so must not contain any.
  const std::string script = R"js(
const out = [];
for (const frame of document.querySelectorAll("iframe")) {
  const doc = frame.contentDocument;
  await doc.fonts.ready;
  const fit = doc.querySelector(".clock-fit");
  const clock = doc.querySelector(".clock-fit .text-auto-size");
  const codes = doc.querySelector(".clock-timecodes");
  out.push({
    fitWidth: fit.clientWidth, fitHeight: fit.clientHeight,
    font: parseFloat(getComputedStyle(clock).fontSize),
    clockWidth: clock.getBoundingClientRect().width,
    columns: codes ? getComputedStyle(codes).gridTemplateColumns.split(" ").length : 0,
    codesFont: codes ? parseFloat(getComputedStyle(codes).fontSize) : 0,
  });
}
return JSON.stringify(out);
)js";
  const std::string command =
      "WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a /usr/bin/python3 '" +
      std::string(QV_SOURCE_DIR) + "/tests/ui/pages/webkit_eval.py' 'file://" +
      (folder / "page.html").string() + "' '" + script + "' 2>&1";
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  const int status = ::pclose(pipe);
  // Done before the checks below, so a failed measurement does not leave the folder behind.
  std::filesystem::remove_all(folder);
  ASSERT_EQ(status, 0) << out;
  // Parsing without exceptions gives a value that is not an array when the output is not JSON, and
  // the next check then prints that output.
  const auto report = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(report.is_array()) << out;
  ASSERT_EQ(report.size(), std::size(cases)) << out;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto& got = report[i];
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                 std::to_string(c.sources) + " sources: " + got.dump());
    // The defaults here and below are values that fail their checks, so a missing field cannot
    // pass unnoticed.
    const double fit_w = got.value("fitWidth", 0.0), fit_h = got.value("fitHeight", 0.0);
    ASSERT_GT(fit_w, 0.0);
    ASSERT_GT(fit_h, 0.0);
    EXPECT_NEAR(got.value("font", 0.0), std::min(0.2 * fit_w, 0.8 * fit_h), 0.5);
    EXPECT_LE(got.value("clockWidth", 1e9), fit_w);  // "00:00:00" never overflows
    EXPECT_EQ(got.value("columns", -1), c.columns);
    if (c.sources > 0) {
      // Rounds up: 3 sources in 2 columns give (3 + 2 - 1) / 2 = 2 rows.
      const int rows = (c.sources + c.columns - 1) / c.columns;
      // The smaller of a width limit and a height limit. For 960x540 with 2 columns and 2 rows
      // these are 960/30 = 32 and 270/2 = 135, so 32 px is expected.
      EXPECT_NEAR(got.value("codesFont", 0.0),
                  std::min(c.width / (c.columns * 15.0), 0.5 * c.height / rows), 0.5);
    }
  }
}

// Under faketime: the wall clock as shown, each change on a line of its own,
// until it shows midnight (8 s at most). Disabled, so only the test below
// runs it, as a child.
TEST_F(ClockWindowTest, DISABLED_PrintsWhatItShowsUntilMidnight) {
  // Puts the program's own time source in place of the counter.
  time->now = get_time;
  auto root = mount();
  std::string shown;
  for (int i = 0; i < 80 && shown != "00:00:00"; ++i) {
    if (clock_text() != shown) {
      shown = clock_text();
      // The parent test depends on this exact wording and on the time starting right after it.
      std::printf("clock shows %s\n", shown.c_str());
    }
    io.restart();
    io.run_for(std::chrono::milliseconds(100));
    settle();
  }
}

// Shows that the hour after 23 reads 00 with the real time function, where the tests above feed in
// chosen times.
TEST(ClockAtMidnight, TheRealClockTurnsFromTwentyThreeToZeroHours) {
  QV_REQUIRE_REAL(std::system("command -v faketime >/dev/null 2>&1") == 0,
                  "faketime is not installed");
  // Seconds before the turn asked about, so the child's start-up cannot
  // skip it; the preloaded libraries come before the sanitizer runtime.
  const auto faked = qv::test::wall_clock_faketime("'2026-01-01 23:59:55'");
  ASSERT_TRUE(faked) << "cannot build the timerfd library with cc";
  // The path of the running test program, so the child is the same build.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // UTC makes the faked time and the shown time agree. The child needs the extra switch because
  // the test it runs is disabled, and the filter keeps it to that one test.
  const std::string command =
      "env TZ=UTC ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 " + *faked + " '" + self +
      "' --gtest_also_run_disabled_tests "
      "--gtest_filter=ClockWindowTest.DISABLED_PrintsWhatItShowsUntilMidnight 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> shown;
  std::string all;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
    all += line.data();
    std::string_view text(line.data());
    // The prefix is 12 characters long and the time after it 8. Other lines of the child are kept
    // only for the failure message.
    if (text.starts_with("clock shows ")) shown.emplace_back(text.substr(12, 8));
  }
  ASSERT_EQ(::pclose(pipe), 0) << all;
  auto at = std::ranges::find(shown, "23:59:59");
  ASSERT_NE(at, shown.end()) << all;
  // There must be a further entry before it is read below.
  ASSERT_NE(at + 1, shown.end()) << all;
  // The child prints only changes, so this entry is what the clock showed directly after 23:59:59.
  // An hour written as 24 would be caught here.
  EXPECT_EQ(at[1], "00:00:00") << all;
}

}  // namespace
}  // namespace qv::ui::windows
