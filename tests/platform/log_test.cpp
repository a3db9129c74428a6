#include "platform/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faketime.h"
#include "real_component.h"

namespace qv::log {
namespace {

using std::chrono::system_clock;
namespace fs = std::filesystem;

system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, int us = 0) {
  auto day =
      std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
  return day + std::chrono::hours{hh} + std::chrono::minutes{mm} + std::chrono::seconds{ss} +
         std::chrono::microseconds{us};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

fs::path fresh_dir(const std::string& name) {
  auto dir = fs::path(::testing::TempDir()) / ("qv-log-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs one LogChild test of this executable in a child process, after
// `prefix` (a tool such as faketime), with the child's folder and extra
// environment; returns the exit status and leaves stderr in `err`.
int run_child(const std::string& test, const fs::path& folder, const std::string& prefix,
              const std::string& env, const fs::path& err) {
  std::string self = fs::read_symlink("/proc/self/exe");
  // The preloaded faketime library comes before the sanitizer runtime.
  std::string command = "env ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 QV_LOG_CHILD='" +
                        folder.string() + "' " + env + " " + prefix + " '" + self +
                        "' --gtest_also_run_disabled_tests --gtest_filter=LogChild." + test +
                        " >/dev/null 2>'" + err.string() + "'";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* child_folder() {
  return std::getenv("QV_LOG_CHILD");
}

#define QV_ONLY_AS_CHILD() \
  if (child_folder() == nullptr) GTEST_SKIP() << "runs only as a child of another test"

// The children: each installs the program's log in QV_LOG_CHILD.
// Disabled, so a normal run neither runs nor counts it; run_child asks for it.
TEST(LogChild, DISABLED_WritesOneLine) {
  QV_ONLY_AS_CHILD();
  bool installed = install_app_log({.folder = child_folder()});
  info("child line", {{"installed", installed ? "yes" : "no"}});
  flush_and_stop(std::chrono::seconds(1));
}

TEST(Log, CaptureSeesMessageLevelAndFieldsFromAnyThread) {
  Capture capture;
  std::thread([] { warn("wma open failed", {{"path", "/a b.wma"}, {"error", "bad"}}); }).join();
  info("unrelated", {{"count", 3}});
  auto found = capture.find("wma open failed");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].level, Level::warn);
  EXPECT_EQ(found[0].field("path"), "/a b.wma");
  EXPECT_EQ(found[0].field("error"), "bad");
  EXPECT_EQ(found[0].field("missing"), "");
  EXPECT_EQ(capture.find("unrelated")[0].field("count"), "3");
}

TEST(Log, CaptureEndsWithItsScopeAndRecordsBelowTheStderrLevel) {
  { Capture gone; }
  Capture capture;
  debug("quiet detail");
  EXPECT_TRUE(capture.contains("quiet detail"));
  capture.clear();
  EXPECT_TRUE(capture.records().empty());
}

// A take hands out only what was logged since the one before and leaves the
// capture empty; another capture alive beside it still sees every record.
TEST(Log, CaptureTakeHandsOutEachRecordOnce) {
  Capture taker;
  Capture watcher;
  const auto messages = [](const std::vector<Record>& records) {
    std::vector<std::string> out;
    for (const Record& r : records) out.push_back(r.message);
    return out;
  };
  info("one");
  warn("two");
  EXPECT_EQ(messages(taker.take()), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(taker.size(), 0u);
  EXPECT_TRUE(taker.take().empty());
  std::thread([] { error("three"); }).join();
  EXPECT_EQ(taker.size(), 1u);
  EXPECT_EQ(messages(taker.take()), (std::vector<std::string>{"three"}));
  EXPECT_TRUE(taker.records().empty());
  EXPECT_EQ(messages(watcher.records()), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(Log, ThresholdsByTarget) {
  struct Case {
    Level level;
    Target target;
    bool passes;
  };
  for (auto c : {Case{Level::debug, Target::app, false}, Case{Level::info, Target::app, true},
                 Case{Level::warn, Target::app, true}, Case{Level::info, Target::ffmpeg, false},
                 Case{Level::warn, Target::ffmpeg, true}, Case{Level::error, Target::ffmpeg, true},
                 Case{Level::trace, Target::ffmpeg, false}}) {
    EXPECT_EQ(passes(c.level, c.target), c.passes)
        << static_cast<int>(c.level) << " " << target_name(c.target);
  }
}

TEST(Log, DayFileNameIsTheUtcDateWhateverTheTimeZone) {
  struct Case {
    system_clock::time_point at;
    const char* name;
  };
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  for (const char* tz : {"UTC", "Pacific/Auckland", "America/Los_Angeles"}) {
    setenv("TZ", tz, 1);
    tzset();
    for (auto c : {Case{utc(2026, 12, 12, 23, 59, 59), "quorvelle.2026-12-12.log"},
                   Case{utc(2026, 12, 13, 0, 0, 1), "quorvelle.2026-12-13.log"},
                   Case{utc(2024, 2, 29, 12, 0, 0), "quorvelle.2024-02-29.log"},
                   Case{utc(1999, 12, 31, 23, 59, 59, 999999), "quorvelle.1999-12-31.log"}}) {
      EXPECT_EQ(log_file_name(c.at), c.name) << tz;
    }
  }
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Log, TextFromOutsideCannotAddALineOfItsOwn) {
  // A remote client's cue id with a forged line after its own.
  const std::string forged = "x\n2026-12-12T10:11:12.000000Z ERROR Quorvelle: forged\r";
  auto line = format_line(utc(2026, 12, 12, 10, 11, 12, 0), Level::info, Target::app,
                          "remote: play_cue with unknown cue id " + forged, {{"id", forged}});
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  EXPECT_NE(line.find("unknown cue id x\\n2026-12-12T10:11:12.000000Z ERROR Quorvelle: forged\\r "
                      "id=x\\n2026"),
            std::string::npos)
      << line;
}

TEST(Log, EveryControlCharacterFromOutsideIsWrittenEscaped) {
  struct Case {
    std::string text;
    std::string written;
  };
  using namespace std::string_literals;
  for (const Case& c : {
           Case{"a\x1b[2Jb", "a\\u{1b}[2Jb"},  // a terminal's clear screen
           Case{"a\0b"s, "a\\u{0}b"},          // NUL makes grep call the file binary
           Case{"\v\f\a\b\t", "\\u{b}\\u{c}\\u{7}\\u{8}\\t"},          // other C0
           Case{"\x1f\x7f", "\\u{1f}\\u{7f}"},                         // last C0, DEL
           Case{"\xc2\x80\xc2\x9b\xc2\x9f", "\\u{80}\\u{9b}\\u{9f}"},  // C1 (CSI among them)
           Case{"a\xe2\x80\xa8"
                "b\xe2\x80\xa9",
                "a\\u{2028}b\\u{2029}"},  // line, paragraph separators
           Case{"\x9b"
                "1m\xff\xe2\x80",
                "\\x{9b}1m\\x{ff}\\x{e2}\\x{80}"},  // not UTF-8
           // Printable text, non-ASCII among it, is written as it stands.
           Case{"Cue \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 \xc2\xa0~",
                "Cue \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 \xc2\xa0~"},
       }) {
    const std::string line = format_line(utc(2026, 12, 12, 10, 11, 12, 0), Level::info, Target::app,
                                         "id " + c.text, {{"id", c.text}});
    EXPECT_EQ(line, "2026-12-12T10:11:12.000000Z  INFO Quorvelle: id " + c.written +
                        " id=" + c.written + "\n");
  }
}

TEST(Log, LineFormatReadsAsRfc3339InPython) {
  auto line = format_line(utc(2026, 12, 12, 10, 11, 12, 123456), Level::info, Target::app,
                          "project opened", {{"path", "/show/a.qvproject"}, {"cues", 3}});
  EXPECT_EQ(line,
            "2026-12-12T10:11:12.123456Z  INFO Quorvelle: project opened "
            "path=/show/a.qvproject cues=3\n");
  auto ffmpeg =
      format_line(utc(2026, 1, 2, 3, 4, 5, 6), Level::warn, Target::ffmpeg, "Invalid data", {});
  const std::regex shape(
      R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z) (TRACE|DEBUG| INFO| WARN|ERROR) )"
      R"((Quorvelle|ffmpeg): .*\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
  std::smatch m2;
  ASSERT_TRUE(std::regex_match(ffmpeg, m2, shape)) << ffmpeg;
  EXPECT_EQ(ffmpeg.substr(27), "  WARN ffmpeg: Invalid data\n");
  // Python reads the stamp as the same UTC instant, microseconds included.
  std::string cmd = "python3 -c \"import datetime as d; t=d.datetime.fromisoformat('" + m[1].str() +
                    "'); assert t.utcoffset()==d.timedelta(0); "
                    "assert t.replace(tzinfo=None)==d.datetime(2026,12,12,10,11,12,123456)\"";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << m[1].str();
}

TEST(Log, AppLogKeepsThreeDayFilesAndFiltersFfmpegChatter) {
  auto folder = fresh_dir("days") / "logs" / "nested";
  fs::create_directories(folder);
  // Files of earlier runs, and one that is not a day file.
  std::ofstream(folder / "quorvelle.2020-01-01.log") << "old\n";
  std::ofstream(folder / "notes.txt") << "keep\n";
  std::atomic<int> day{10};
  AppLogOptions options{
      .folder = folder,
      .now = [&] { return utc(2026, 12, static_cast<unsigned>(day.load()), 9, 0, 0); },
      .copy_to_stderr = false};
  ASSERT_TRUE(install_app_log(options));
  info("day ten", {{"n", 1}});
  write(Level::info, "ffmpeg chatter", {}, Target::ffmpeg);
  write(Level::warn, "ffmpeg trouble", {}, Target::ffmpeg);
  debug("not passing");
  for (int d : {11, 12, 13}) {
    // The writer opens each day's file as the first line of that day comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    day = d;
    info("next day", {{"day", d}});
  }
  ASSERT_TRUE(flush_and_stop(std::chrono::seconds(2)));
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"notes.txt", "quorvelle.2026-12-11.log",
                                      "quorvelle.2026-12-12.log", "quorvelle.2026-12-13.log"}));
  auto last = read_file(folder / "quorvelle.2026-12-13.log");
  EXPECT_EQ(last, "2026-12-13T09:00:00.000000Z  INFO Quorvelle: next day day=13\n");
  info("after stop");  // goes nowhere
  EXPECT_EQ(read_file(folder / "quorvelle.2026-12-13.log"), last);
}

TEST(Log, AppLogHidesFfmpegInfoAndKeepsItsWarning) {
  auto folder = fresh_dir("ffmpeg");
  AppLogOptions options{
      .folder = folder, .now = [] { return utc(2026, 12, 12, 1, 2, 3); }, .copy_to_stderr = false};
  ASSERT_TRUE(install_app_log(options));
  write(Level::info, "Estimating duration from bitrate", {}, Target::ffmpeg);
  write(Level::warn, "Header missing", {}, Target::ffmpeg);
  ASSERT_TRUE(flush_and_stop(std::chrono::seconds(2)));
  EXPECT_EQ(read_file(folder / "quorvelle.2026-12-12.log"),
            "2026-12-12T01:02:03.000000Z  WARN ffmpeg: Header missing\n");
}

TEST(Log, FullQueueDropsLinesInsteadOfWaiting) {
  auto folder = fresh_dir("full");
  AppLogOptions options{.folder = folder, .queue_lines = 4, .copy_to_stderr = false};
  ASSERT_TRUE(install_app_log(options));
  for (int i = 0; i < 20000; ++i) info("burst", {{"i", i}});
  ASSERT_TRUE(flush_and_stop(std::chrono::seconds(5)));
  std::string text = read_file(folder / log_file_name(system_clock::now()));
  auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(lines + dropped_lines(), 20000u);
  EXPECT_GT(dropped_lines(), 0u);
}

TEST(Log, WithoutAFolderNothingIsLoggedAnywhere) {
  auto base = fresh_dir("nofolder");
  std::ofstream(base / "logs") << "a file where the folder would be\n";
  auto err = base / "stderr.txt";
  EXPECT_EQ(run_child("DISABLED_WritesOneLine", base / "logs" / "inner", "", "", err), 0);
  EXPECT_EQ(read_file(err), "");
  if (getuid() != 0) {
    auto ro = base / "readonly";
    fs::create_directories(ro);
    chmod(ro.c_str(), 0555);
    EXPECT_EQ(run_child("DISABLED_WritesOneLine", ro, "", "", err), 0);
    EXPECT_EQ(read_file(err), "");
    EXPECT_TRUE(fs::is_empty(ro));
  }
}

// The faketime library starts the child's wall clock at that moment. It
// reads the time in the child's zone, so `date` writes it there.
std::string faketime_at(system_clock::time_point at, const std::string& tz) {
  auto epoch = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  const auto faked = qv::test::wall_clock_faketime(
      "-f \"@$(TZ=" + tz + " date -d @" + std::to_string(epoch) + " '+%Y-%m-%d %H:%M:%S')\"");
  EXPECT_TRUE(faked) << "cannot build the timerfd library with cc";
  return faked.value_or("false");
}

bool have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(Log, FakeTimeAroundMidnightGivesTwoFilesAndTheTimeZoneChangesNothing) {
  QV_REQUIRE_REAL(have("faketime"), "faketime is not installed");
  for (const char* tz : {"UTC", "Pacific/Auckland"}) {
    auto folder = fresh_dir(std::string("midnight-") + (tz[0] == 'U' ? "utc" : "nz"));
    auto err = folder.parent_path() / "midnight-stderr.txt";
    std::string env = std::string("TZ=") + tz;
    ASSERT_EQ(run_child("DISABLED_WritesOneLine", folder,
                        faketime_at(utc(2026, 12, 12, 23, 59, 59), tz), env, err),
              0);
    ASSERT_EQ(run_child("DISABLED_WritesOneLine", folder,
                        faketime_at(utc(2026, 12, 13, 0, 0, 1), tz), env, err),
              0);
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"quorvelle.2026-12-12.log", "quorvelle.2026-12-13.log"}))
        << tz;
    EXPECT_NE(read_file(folder / "quorvelle.2026-12-13.log").find("Z  INFO Quorvelle: child line"),
              std::string::npos);
    // Two more days: the oldest goes.
    for (unsigned d : {14u, 15u}) {
      ASSERT_EQ(run_child("DISABLED_WritesOneLine", folder,
                          faketime_at(utc(2026, 12, d, 12, 0, 0), tz), env, err),
                0);
    }
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"quorvelle.2026-12-13.log", "quorvelle.2026-12-14.log",
                                        "quorvelle.2026-12-15.log"}))
        << tz;
    std::string stderr_text = read_file(err);
    EXPECT_TRUE(stderr_text.starts_with("2026-12-15T12:00:0")) << stderr_text;
  }
}

TEST(Log, NoColourOnATerminalWhateverTermAndNoColorSay) {
  QV_REQUIRE_REAL(have("script"), "script (util-linux) is not installed");
  for (const char* no_color : {"NO_COLOR=1", "-u NO_COLOR"}) {
    // env takes its options before the assignments.
    auto folder = fresh_dir("tty");
    auto transcript = folder.parent_path() / "tty-transcript.txt";
    std::string self = fs::read_symlink("/proc/self/exe");
    std::string command = "env " + std::string(no_color) + " TERM=xterm-256color" +
                          " QV_LOG_CHILD='" + folder.string() + "' script -qc \"'" + self +
                          "' --gtest_color=no --gtest_also_run_disabled_tests "
                          "--gtest_filter=LogChild.DISABLED_WritesOneLine\" '" +
                          transcript.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string text = read_file(transcript);
    EXPECT_NE(text.find(" INFO Quorvelle: child line installed=yes"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << no_color;
    std::string file = read_file(folder / log_file_name(system_clock::now()));
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::log
