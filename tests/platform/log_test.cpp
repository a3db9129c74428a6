/*
 * Checks the program's log from the text of a single line up to whole runs around midnight or on a
 * full disk. Simple cases hold a Capture, or install the log into a fresh folder, call
 * flush_and_stop and only then compare the files. Cases that need their own stderr, wall clock,
 * terminal or mount start this same executable again, mostly through run_child, and run one
 * disabled LogChild test whose folder arrives in QV_LOG_CHILD. The parent then judges the child by
 * its exit status, its day files and its stderr. Many tests pass their own clock as `now`, so
 * dates and stamps can be compared exactly.
 */
#include "platform/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "faketime.h"
#include "real_component.h"

namespace qv::log {
namespace {

using std::chrono::system_clock;
namespace fs = std::filesystem;

// sys_days counts from the epoch in UTC, so the result does not depend on TZ, which some tests
// change. Times past the end of a day simply carry over into the next.
system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, int us = 0) {
  auto day =
      std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
  return day + std::chrono::hours{hh} + std::chrono::minutes{mm} + std::chrono::seconds{ss} +
         std::chrono::microseconds{us};
}

// A file that cannot be opened reads as an empty string, just like an empty file. The polling test
// relies on this while the day file does not exist yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Directory order is unspecified, so the names are sorted to compare with a fixed list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The process id keeps runs at the same time apart, and the removal clears what an earlier run
// with the same id may have left.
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
  // The link gives the full path of the running binary, whatever the working directory or argv[0].
  std::string self = fs::read_symlink("/proc/self/exe");
  // The preloaded faketime library comes before the sanitizer runtime.
  std::string command = "env ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 QV_LOG_CHILD='" +
                        folder.string() + "' " + env + " " + prefix + " '" + self +
                        "' --gtest_also_run_disabled_tests --gtest_filter=LogChild." + test +
                        " >/dev/null 2>'" + err.string() + "'";
  // The shell empties `err` on each run, so after several runs it holds the stderr of the last one
  // only.
  int status = std::system(command.c_str());
  // A shell that could not be started or was ended by a signal gives -1, which no exit status can
  // equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Null in a normal run. The children check this first, since they need a folder to install the log
// in.
const char* child_folder() {
  return std::getenv("QV_LOG_CHILD");
}

// Guards against a run by hand with disabled tests switched on. GTEST_SKIP returns from the
// function it stands in, so the macro must be used directly in the test body.
#define QV_ONLY_AS_CHILD() \
  if (child_folder() == nullptr) GTEST_SKIP() << "runs only as a child of another test"

// The children: each installs the program's log in QV_LOG_CHILD.
// Disabled, so a normal run neither runs nor counts it; run_child asks for it.
TEST(LogChild, DISABLED_WritesOneLine) {
  QV_ONLY_AS_CHILD();
  // A failed install does not fail the child: it still logs and exits with 0, so that the parent
  // can check that such a program runs on silently. The result travels in the line itself, as
  // installed=yes.
  bool installed = install_app_log({.folder = child_folder()});
  info("child line", {{"installed", installed ? "yes" : "no"}});
  flush_and_stop(std::chrono::seconds(1));
}

// A flood as remote clients make it: play_cue with a different unknown
// 60,000-byte id each time, the same warning over and over, and one GO in
// the midst. The clock stands still through it, then moves past the window.
TEST(LogChild, DISABLED_Flood) {
  QV_ONLY_AS_CHILD();
  // Atomic, because the log may ask for the time on another thread than this one.
  std::atomic<int> seconds{0};
  install_app_log({.folder = child_folder(), .now = [&] {
                     return utc(2026, 12, 12, 10, 0, 0) + std::chrono::seconds(seconds.load());
                   }});
  std::string id(60000, 'x');
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    // Overwrites the leading characters and keeps the length, so for i = 12 the id is "12" and
    // 59,998 times x. The number stands within the first hundred characters, so even the shortened
    // lines differ.
    id.replace(0, n.size(), n);
    from_network(Level::info, "remote: play_cue with unknown cue id ", id);
    // By now both repeated lines are long past their limit, so this line gets through only if the
    // limit is counted apart for different lines.
    if (i == 1000) info("GO from the keyboard", {{"cue", 1}});
    warn("ltc input lost, will retry", {{"source", "LTC"}});
  }
  seconds = 11;
  info("later");
  flush_and_stop(std::chrono::seconds(1));
}

// The log folder is a tmpfs that a filler file has filled: the lines go
// nowhere, and logging neither stops nor stalls the program; once there is
// room the log goes on. The child prints its day file on stderr, since the
// tmpfs goes with its mount namespace.
TEST(LogChild, DISABLED_FullDisk) {
  QV_ONLY_AS_CHILD();
  const fs::path folder = child_folder();
  {
    // Writes 4 KiB blocks until one fails for lack of room. The parent mounts a small tmpfs here
    // first; in an ordinary folder the loop would end only once the real disk was full.
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  // The copy to stderr is off because the parent reads stderr as the contents of the day file.
  ASSERT_TRUE(install_app_log({.folder = folder, .copy_to_stderr = false}));
  // Fewer lines than fill the tmpfs again once the filler has gone.
  for (int i = 0; i < 1000; ++i) error("output device lost", {{"i", i}});
  // Gives the writer time to meet the full disk before the filler goes. Without it the lines might
  // all be written after there is room again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fs::remove(folder / "filler");
  info("room again");
  // A writer still stuck after 30 s fails the child here, and the parent sees it in the exit
  // status.
  ASSERT_TRUE(flush_and_stop(std::chrono::seconds(30)));
  std::fputs(read_file(folder / log_file_name(system_clock::now())).c_str(), stderr);
}

TEST(Log, CaptureSeesMessageLevelAndFieldsFromAnyThread) {
  Capture capture;
  // The join makes sure the warning has been logged before the capture is searched.
  std::thread([] { warn("wma open failed", {{"path", "/a b.wma"}, {"error", "bad"}}); }).join();
  info("unrelated", {{"count", 3}});
  auto found = capture.find("wma open failed");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].level, Level::warn);
  EXPECT_EQ(found[0].field("path"), "/a b.wma");
  EXPECT_EQ(found[0].field("error"), "bad");
  // A field that is not there reads as an empty string, and the number below comes back as text.
  EXPECT_EQ(found[0].field("missing"), "");
  EXPECT_EQ(capture.find("unrelated")[0].field("count"), "3");
}

TEST(Log, CaptureEndsWithItsScopeAndRecordsBelowTheStderrLevel) {
  { Capture gone; }
  // One capture has already ended when this one starts, so the lines below must reach the new one
  // and leave the old one alone.
  Capture capture;
  // Debug lines of the app do not pass its threshold, as the table below shows, yet a capture
  // records them.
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
  // The app's lines pass from info up and those of ffmpeg from warn up. The two info rows tell the
  // targets apart.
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
  // Copied because the setenv calls below may invalidate the pointer that getenv returned.
  std::string saved = old_tz ? old_tz : "";
  // The zones lie on both sides of UTC. In December 23:59:59 UTC is already the next day in
  // Auckland, and 00:00:01 UTC is still the day before in Los Angeles, so a local date would fail
  // in one of them.
  for (const char* tz : {"UTC", "Pacific/Auckland", "America/Los_Angeles"}) {
    setenv("TZ", tz, 1);
    tzset();
    // The rows take both sides of midnight, a leap day, and the last microsecond of a year, which
    // would become 2000-01-01 if the time were rounded up.
    for (auto c : {Case{utc(2026, 12, 12, 23, 59, 59), "quorvelle.2026-12-12.log"},
                   Case{utc(2026, 12, 13, 0, 0, 1), "quorvelle.2026-12-13.log"},
                   Case{utc(2024, 2, 29, 12, 0, 0), "quorvelle.2024-02-29.log"},
                   Case{utc(1999, 12, 31, 23, 59, 59, 999999), "quorvelle.1999-12-31.log"}}) {
      EXPECT_EQ(log_file_name(c.at), c.name) << tz;
    }
  }
  // An unset TZ and an empty one mean different things, so each state is put back as it was.
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // The C library keeps the zone it last read, so later tests need this as much as the restored
  // variable.
  tzset();
}

TEST(Log, TextFromOutsideCannotAddALineOfItsOwn) {
  // A remote client's cue id with a forged line after its own.
  const std::string forged = "x\n2026-12-12T10:11:12.000000Z ERROR Quorvelle: forged\r";
  auto line = format_line(utc(2026, 12, 12, 10, 11, 12, 0), Level::info, Target::app,
                          "remote: play_cue with unknown cue id " + forged, {{"id", forged}});
  // The first newline must also be the last character, so the forged text, given both in the
  // message and in a field, has started no line.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  EXPECT_NE(line.find("unknown cue id x\\n2026-12-12T10:11:12.000000Z ERROR Quorvelle: forged\\r "
                      "id=x\\n2026"),
            std::string::npos)
      << line;
}

// Reads a written text back: the inverse of the escapes, or nothing when
// the text holds a backslash that starts no escape.
std::optional<std::string> read_back(std::string_view written) {
  std::string text;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] != '\\') {
      text += written[i];
      continue;
    }
    // Steps to the character after the backslash. A backslash at the very end starts no escape.
    if (++i == written.size()) return std::nullopt;
    const char kind = written[i];
    if (kind == '\\' || kind == 'n' || kind == 'r' || kind == 't') {
      text += kind == '\\' ? '\\' : kind == 'n' ? '\n' : kind == 'r' ? '\r' : '\t';
      continue;
    }
    const auto close = written.find('}', i);
    if ((kind != 'u' && kind != 'x') || i + 1 >= written.size() || written[i + 1] != '{' ||
        close == std::string_view::npos) {
      return std::nullopt;
    }
    const auto code = std::stoul(std::string(written.substr(i + 2, close - i - 2)), nullptr, 16);
    // An x escape stands for one raw byte that was not valid UTF-8, so it goes back as it is. A u
    // escape holds a code point, which the branches below encode as UTF-8.
    if (kind == 'x') {
      text += static_cast<char>(code);
    } else if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      // Two bytes: ad gives C2 AD.
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      // Three bytes: 202e gives E2 80 AE, the right-to-left override.
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      // Four bytes: e0000 gives F3 A0 80 80, the first of the tag characters.
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
    // Continues after the closing brace, since the loop adds one.
    i = close;
  }
  return text;
}

TEST(Log, EveryControlBidiAndInvisibleCharacterFromOutsideIsWrittenEscaped) {
  struct Case {
    std::string text;
    std::string written;
  };
  using namespace std::string_literals;
  // Two spaces stand before INFO because the level is padded on the left to five characters.
  const std::string prefix = "2026-12-12T10:11:12.000000Z  INFO Quorvelle: id ";
  for (const Case& c : {
           Case{"a\x1b[2Jb", "a\\u{1b}[2Jb"},  // a terminal's clear screen
           Case{"a\\u{1b}b", "a\\\\u{1b}b"},   // the same, typed as text
           Case{"a\\", "a\\\\"},               // a backslash last
           Case{"a\0b"s, "a\\u{0}b"},          // NUL makes grep call the file binary
           Case{"\v\f\a\b\t", "\\u{b}\\u{c}\\u{7}\\u{8}\\t"},          // other C0
           Case{"\x1f\x7f", "\\u{1f}\\u{7f}"},                         // last C0, DEL
           Case{"\xc2\x80\xc2\x9b\xc2\x9f", "\\u{80}\\u{9b}\\u{9f}"},  // C1 (CSI among them)
           Case{"a\xe2\x80\xa8"
                "b\xe2\x80\xa9",
                "a\\u{2028}b\\u{2029}"},  // line, paragraph separators
           // Bidi embeddings, overrides and isolates, which reorder a line.
           Case{"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
                "\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}"},
           Case{"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
                "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
           // Zero-width space, joiners and marks, the word joiner, the BOM.
           Case{"\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f",
                "\\u{200b}\\u{200c}\\u{200d}\\u{200e}\\u{200f}"},
           Case{"a\xe2\x81\xa0"
                "b\xef\xbb\xbf",
                "a\\u{2060}b\\u{feff}"},
           // Tag characters, the first and the last.
           Case{"\xf3\xa0\x80\x80\xf3\xa0\x81\xbf", "\\u{e0000}\\u{e007f}"},
           // The soft hyphen, the grapheme joiner and the Hangul fillers.
           Case{"a\u00adb\u034fc", "a\\u{ad}b\\u{34f}c"},
           Case{"\u115f\u1160\u3164\uffa0", "\\u{115f}\\u{1160}\\u{3164}\\u{ffa0}"},
           // Variation selectors: both blocks' first and last, Khmer's, Mongolian's.
           Case{"\ufe00\ufe0f\U000E0100\U000E01EF", "\\u{fe00}\\u{fe0f}\\u{e0100}\\u{e01ef}"},
           Case{"\u17b4\u17b5\u180b\u180f", "\\u{17b4}\\u{17b5}\\u{180b}\\u{180f}"},
           // Interlinear annotation marks, formats that are not ignorable, and
           // the last default-ignorable code point.
           Case{"\ufff9\ufffb\U000E0FFF", "\\u{fff9}\\u{fffb}\\u{e0fff}"},
           // Their neighbours, a CJK character and an emoji stay as they are.
           Case{"\u00ac\u3163\ufe10\ufffc\u4e2d\U0001F600",
                "\u00ac\u3163\ufe10\ufffc\u4e2d\U0001F600"},
           Case{"\x9b"
                "1m\xff\xe2\x80",
                "\\x{9b}1m\\x{ff}\\x{e2}\\x{80}"},  // not UTF-8
           // Printable text, non-ASCII among it, is written as it stands.
           Case{"Cue \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 \xc2\xa0~ \xd7\xa9\xd7\x9c",
                "Cue \xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 \xc2\xa0~ \xd7\xa9\xd7\x9c"},
       }) {
    // The text goes in twice, as message and as field value, so both ways into a line are checked.
    const std::string line = format_line(utc(2026, 12, 12, 10, 11, 12, 0), Level::info, Target::app,
                                         "id " + c.text, {{"id", c.text}});
    // Comparing the whole line also proves that nothing but the text was changed.
    EXPECT_EQ(line, prefix + c.written + " id=" + c.written + "\n");
    // And it reads back as it was.
    EXPECT_EQ(read_back(c.written), c.text) << c.written;
  }
}

TEST(Log, ATextFromTheNetworkGivesItsFirstHundredCharactersAndItsLength) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const std::string hundred(100, 'a');
  // The loop stops at 1,048,575 bytes, which is 349,525 characters of three bytes, because one
  // more would pass 1,048,576. The shortened text quotes that byte count.
  std::string overrides;  // a cue id of 1 MB of right-to-left overrides
  while (overrides.size() + 3 <= (1u << 20)) overrides += "\xe2\x80\xae";
  std::string hundred_overrides;
  for (int i = 0; i < 100; ++i) hundred_overrides += "\xe2\x80\xae";
  // A hundred characters stay whole and the hundred and first brings the cut. The count in
  // brackets is the length of the full text, not of what was left out.
  for (const Case& c : {
           Case{"", ""},
           Case{hundred, hundred},
           Case{hundred + "b", hundred + "\xe2\x80\xa6(101 bytes)"},
           // A short text that ends like a cut one stays as it is.
           Case{"a\xe2\x80\xa6(60000 bytes)", "a\xe2\x80\xa6(60000 bytes)"},
           // Characters are counted, not bytes; each bad byte is one.
           Case{overrides, hundred_overrides + "\xe2\x80\xa6(1048575 bytes)"},
           Case{std::string(150, '\xff'), std::string(100, '\xff') + "\xe2\x80\xa6(150 bytes)"},
       }) {
    EXPECT_EQ(excerpt(c.text), c.quoted) << c.text.size();
  }
  Capture capture;
  from_network(Level::info, "remote: play_cue with unknown cue id ", overrides);
  ASSERT_EQ(capture.records().size(), 1u);
  // The record holds the shortened text with its raw override characters. They are escaped only
  // when format_line writes the line.
  EXPECT_EQ(capture.records()[0].message, "remote: play_cue with unknown cue id " +
                                              hundred_overrides + "\xe2\x80\xa6(1048575 bytes)");
}

TEST(Log, ABurstIsWrittenAFewTimesThenCountedAlikeInTheFileAndOnStderr) {
  auto folder = fresh_dir("flood");
  auto err = folder.parent_path() / "flood-stderr.txt";
  ASSERT_EQ(run_child("DISABLED_Flood", folder, "", "", err), 0);
  const std::string file = read_file(folder / "quorvelle.2026-12-12.log");
  // The copy on stderr must match the file byte for byte, with the same lines left out.
  EXPECT_EQ(read_file(err), file);
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string at = "2026-12-12T10:00:00.000000Z";
  const std::string later = "2026-12-12T10:00:11.000000Z";
  const std::string cut = std::string(60000, 'x').substr(0, 100);
  const auto id = [&](const std::string& n) {
    // Rebuilds the shortened id: for "0" that is the 0, 99 times x, the ellipsis and the full
    // length.
    return n + cut.substr(n.size()) + "\xe2\x80\xa6(60000 bytes)";
  };
  // Three lines of each repeated kind and the GO make seven. The min keeps the iterators in range
  // when the file is shorter, so the comparison fails with readable output.
  std::vector<std::string> first(lines.begin(),
                                 lines.begin() + std::min<std::size_t>(7, lines.size()));
  EXPECT_EQ(first, (std::vector<std::string>{
                       at + "  INFO Quorvelle: remote: play_cue with unknown cue id " + id("0"),
                       at + "  WARN Quorvelle: ltc input lost, will retry source=LTC",
                       at + "  INFO Quorvelle: remote: play_cue with unknown cue id " + id("1"),
                       at + "  WARN Quorvelle: ltc input lost, will retry source=LTC",
                       at + "  INFO Quorvelle: remote: play_cue with unknown cue id " + id("2"),
                       at + "  WARN Quorvelle: ltc input lost, will retry source=LTC",
                       at + "  INFO Quorvelle: GO from the keyboard cue=1"}));
  // The two counts come once the window has passed, in either order.
  std::vector<std::string> rest(lines.begin() + std::min<std::size_t>(7, lines.size()),
                                lines.end());
  // Only the two counts may change places, so only they are sorted, which puts INFO before WARN.
  // The line after them must really come last.
  std::sort(rest.begin(), rest.begin() + std::min<std::size_t>(2, rest.size()));
  // Of 2,000 lines of each kind three were written, which leaves 1,997. The stamp at the end is
  // that of the flood, not of the count.
  EXPECT_EQ(rest, (std::vector<std::string>{
                      later + "  INFO Quorvelle: left out 1997 more lines like the one at " + at,
                      later + "  WARN Quorvelle: left out 1997 more lines like the one at " + at,
                      later + "  INFO Quorvelle: later"}));
}

TEST(Log, ABurstThatEndsWithoutAnotherLineIsCountedWhenItsWindowPasses) {
  auto folder = fresh_dir("window");
  // One line per window of 50 ms, so of the ten warnings one is written and nine are counted.
  ASSERT_TRUE(install_app_log({.folder = folder,
                               .copy_to_stderr = false,
                               .burst_window = std::chrono::milliseconds(50),
                               .burst_lines = 1}));
  for (int i = 0; i < 10; ++i) warn("ltc input lost, will retry");
  const auto path = folder / log_file_name(system_clock::now());
  // Nothing more is logged and the log is not stopped yet, so only the passing of the window can
  // bring the count out.
  EXPECT_TRUE(qv::test::eventually([&] {
    return read_file(path).find("left out 9 more lines like the one at ") != std::string::npos;
  })) << read_file(path);
  EXPECT_EQ(left_out_lines(), 9u);
  ASSERT_TRUE(flush_and_stop(std::chrono::seconds(2)));
}

TEST(Log, PastTheDayCapOnlyLinesQuotingTheNetworkAreLeftOut) {
  auto folder = fresh_dir("cap");
  std::atomic<int> day{12};
  // The burst limit is set far above the 200 lines sent, so that only the cap of 4,096 bytes can
  // leave lines out.
  ASSERT_TRUE(install_app_log(
      {.folder = folder,
       .now = [&] { return utc(2026, 12, static_cast<unsigned>(day.load()), 9, 0, 0); },
       .copy_to_stderr = false,
       .burst_lines = 1'000'000,
       .day_file_cap = 4096}));
  // The id is cut to a hundred characters, which makes a line a little under 200 bytes. About
  // twenty of them fill the file.
  const std::string id(500, 'i');
  for (int i = 0; i < 100; ++i) {
    from_network(Level::info, "remote: play_cue with unknown cue id ", id);
  }
  error("output device lost", {{"device", "USB"}});
  info("GO from the keyboard", {{"cue", 3}});
  info("audio device connected: USB");
  for (int i = 0; i < 100; ++i) {
    from_network(Level::info, "remote: stop_cue with unknown cue id ", id);
  }
  // The cap belongs to a day's file, so the first line of the new day must be written although it
  // quotes the network.
  day = 13;
  from_network(Level::info, "remote: play_cue with unknown cue id ", "next day");
  ASSERT_TRUE(flush_and_stop(std::chrono::seconds(2)));

  const std::string full = read_file(folder / "quorvelle.2026-12-12.log");
  const auto cap_line = full.find(
      "  WARN Quorvelle: the day's log file is full; lines quoting the network are left out "
      "until the day ends cap_bytes=4096\n");
  ASSERT_NE(cap_line, std::string::npos) << full;
  // The 200 bytes leave room for one line that began below the cap and ended above it.
  EXPECT_LE(cap_line, 4096u + 200u);
  const std::string after = full.substr(cap_line);
  EXPECT_EQ(after.find("unknown cue id"), std::string::npos) << after;
  // Searching from the end of the first line skips the notice itself, so a second one would be
  // found.
  EXPECT_EQ(after.find("the day's log file is full", after.find('\n')), std::string::npos) << after;
  for (const char* kept : {" ERROR Quorvelle: output device lost device=USB\n",
                           "  INFO Quorvelle: GO from the keyboard cue=3\n",
                           "  INFO Quorvelle: audio device connected: USB\n"}) {
    EXPECT_NE(after.find(kept), std::string::npos) << kept;
  }
  const auto written = static_cast<std::uint64_t>(std::count(full.begin(), full.end(), '\n'));
  // Four lines are not network lines: the notice and the three from the program itself. Every one
  // of the 200 others must be either written or counted, for example 20 and 180.
  EXPECT_EQ(written - 4 + left_out_lines(), 200u);
  EXPECT_EQ(read_file(folder / "quorvelle.2026-12-13.log"),
            "2026-12-13T09:00:00.000000Z  INFO Quorvelle: remote: play_cue with unknown cue id "
            "next day\n");
}

TEST(Log, ALogFolderOnAFullDiskNeitherStopsNorStallsTheProgram) {
  // Root may make a mount namespace directly. Other users need -r as well, which makes them root
  // inside a user namespace of their own, or the mount would be refused.
  const std::string ns = getuid() == 0 ? "unshare -m" : "unshare -rm";
  QV_REQUIRE_REAL(std::system((ns + " true >/dev/null 2>&1").c_str()) == 0,
                  "no mount namespace (" + ns + ")");
  auto folder = fresh_dir("fulldisk");
  auto err = folder.parent_path() / "fulldisk-stderr.txt";
  // The child's own tmpfs of 256 KiB over its log folder.
  const std::string prefix =
      ns + " sh -c 'mount -t tmpfs -o size=256k qvlog \"$QV_LOG_CHILD\" && exec \"$0\" \"$@\"'";
  // In the prefix, sh -c takes the word after its script, the test executable, as $0 and the rest
  // as its arguments, and exec hands over to it once the tmpfs is mounted. The mount exists only
  // in the child's namespace, so the parent cannot read the file there and takes it from stderr.
  ASSERT_EQ(run_child("DISABLED_FullDisk", folder, prefix, "", err), 0) << read_file(err);
  const std::string file = read_file(err);
  // This being the last line shows that the writer went on after the failed writes.
  EXPECT_TRUE(file.ends_with(" INFO Quorvelle: room again\n")) << file.substr(0, 400);
  EXPECT_LE(file.size(), 256u << 10);
}

TEST(Log, LineFormatReadsAsRfc3339InPython) {
  auto line = format_line(utc(2026, 12, 12, 10, 11, 12, 123456), Level::info, Target::app,
                          "project opened", {{"path", "/show/a.qvproject"}, {"cues", 3}});
  EXPECT_EQ(line,
            "2026-12-12T10:11:12.123456Z  INFO Quorvelle: project opened "
            "path=/show/a.qvproject cues=3\n");
  // Six microseconds must be written as .000006, with the leading zeros.
  auto ffmpeg =
      format_line(utc(2026, 1, 2, 3, 4, 5, 6), Level::warn, Target::ffmpeg, "Invalid data", {});
  const std::regex shape(
      R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z) (TRACE|DEBUG| INFO| WARN|ERROR) )"
      R"((Quorvelle|ffmpeg): .*\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
  std::smatch m2;
  ASSERT_TRUE(std::regex_match(ffmpeg, m2, shape)) << ffmpeg;
  // The stamp is 27 characters long, so the rest starts with the separating space and then the
  // padded level.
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
  // Days ten to thirteen and the file of 2020 make five day files. The newest three stay, and the
  // notes are neither counted nor removed.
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
  // A queue of four lines cannot keep up with a loop that never waits, so some lines must be
  // dropped.
  AppLogOptions options{.folder = folder, .queue_lines = 4, .copy_to_stderr = false};
  ASSERT_TRUE(install_app_log(options));
  for (int i = 0; i < 20000; ++i) info("burst", {{"i", i}});
  ASSERT_TRUE(flush_and_stop(std::chrono::seconds(5)));
  std::string text = read_file(folder / log_file_name(system_clock::now()));
  auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // No line may vanish without a trace: each of the 20,000 is either in the file or in the count.
  EXPECT_EQ(lines + dropped_lines(), 20000u);
  EXPECT_GT(dropped_lines(), 0u);
}

TEST(Log, WithoutAFolderNothingIsLoggedAnywhere) {
  auto base = fresh_dir("nofolder");
  // A plain file in the path makes the folder below it impossible to create, even for root.
  std::ofstream(base / "logs") << "a file where the folder would be\n";
  auto err = base / "stderr.txt";
  EXPECT_EQ(run_child("DISABLED_WritesOneLine", base / "logs" / "inner", "", "", err), 0);
  EXPECT_EQ(read_file(err), "");
  // Root can write in spite of the permission bits, so the read-only case proves something only
  // for other users.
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
  // Whole seconds only, as the format given to date below has no fractions.
  auto epoch = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  // The shell that runs the child expands the $( ) part, and TZ there applies to date alone. For
  // Auckland, 23:59:59 UTC on the 12th is written as 12:59:59 on the 13th. The @ sets the start of
  // a clock that goes on running.
  const auto faked = qv::test::wall_clock_faketime(
      "-f \"@$(TZ=" + tz + " date -d @" + std::to_string(epoch) + " '+%Y-%m-%d %H:%M:%S')\"");
  EXPECT_TRUE(faked) << "cannot build the timerfd library with cc";
  // As a prefix, the command false ignores its arguments and exits with 1, so the caller's check
  // of the exit status fails instead of testing with the real time.
  return faked.value_or("false");
}

// The shell's own `command -v` finds the tool without running it. The name goes in unquoted, so it
// must be a plain word.
bool have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(Log, FakeTimeAroundMidnightGivesTwoFilesAndTheTimeZoneChangesNothing) {
  QV_REQUIRE_REAL(have("faketime"), "faketime is not installed");
  for (const char* tz : {"UTC", "Pacific/Auckland"}) {
    // A zone name holds a slash, which would make a nested folder, so a short label stands in for
    // it.
    auto folder = fresh_dir(std::string("midnight-") + (tz[0] == 'U' ? "utc" : "nz"));
    auto err = folder.parent_path() / "midnight-stderr.txt";
    std::string env = std::string("TZ=") + tz;
    // The two runs start one second before and one second after midnight UTC. In Auckland both
    // fall on the 13th, so local dates would give one file instead of two.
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
    // Each run is a process of its own, so the old file can only have been found by looking in the
    // folder.
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"quorvelle.2026-12-13.log", "quorvelle.2026-12-14.log",
                                        "quorvelle.2026-12-15.log"}))
        << tz;
    std::string stderr_text = read_file(err);
    // The last run started at noon. The open last digit allows it ten seconds to reach its line.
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
    // script runs the child on a pseudo-terminal and keeps what it prints, so the log sees a real
    // terminal on stderr. Colour is switched off for GoogleTest because its own escapes would land
    // in the same transcript.
    std::string command = "env " + std::string(no_color) + " TERM=xterm-256color" +
                          " QV_LOG_CHILD='" + folder.string() + "' script -qc \"'" + self +
                          "' --gtest_color=no --gtest_also_run_disabled_tests "
                          "--gtest_filter=LogChild.DISABLED_WritesOneLine\" '" +
                          transcript.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string text = read_file(transcript);
    // The line must be there first, or a transcript without escapes would prove nothing.
    EXPECT_NE(text.find(" INFO Quorvelle: child line installed=yes"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << no_color;
    std::string file = read_file(folder / log_file_name(system_clock::now()));
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::log
