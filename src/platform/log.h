// Structured logging: a message plus key=value fields, at a level.
//
//   qv::log::warn("wma open failed", {{"path", path}, {"error", text}});
//
// By default lines go to stderr (qvtool, the tests). The program installs
// its own log instead (install_app_log): one file per UTC day, written by a
// background thread, with a plain copy on stderr; or, when it has no log
// folder, nothing at all (silence). Tests install a Capture to assert on
// exact records. Never call from the render callback or the feeder's hot
// path: it locks and allocates.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv::log {

enum class Level { trace, debug, info, warn, error };

// Who logged: the application, or FFmpeg's own messages routed in by the
// audio reader. Each has its own threshold (passes()).
enum class Target : std::uint8_t { app, ffmpeg };

std::string_view target_name(Target target);  // "Quorvelle", "ffmpeg"
// INFO and above for the application, WARN and above for FFmpeg. Records
// that fail it still reach a Capture.
bool passes(Level level, Target target);

struct Field {
  std::string_view key;
  std::string value;
  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, std::int64_t v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, std::uint64_t v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, int v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, unsigned v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, double v);
};

using Fields = std::initializer_list<Field>;

void write(Level level, std::string_view message, Fields fields = {}, Target target = Target::app);
inline void trace(std::string_view m, Fields f = {}) {
  write(Level::trace, m, f);
}
inline void debug(std::string_view m, Fields f = {}) {
  write(Level::debug, m, f);
}
inline void info(std::string_view m, Fields f = {}) {
  write(Level::info, m, f);
}
inline void warn(std::string_view m, Fields f = {}) {
  write(Level::warn, m, f);
}
inline void error(std::string_view m, Fields f = {}) {
  write(Level::error, m, f);
}

// How a log line quotes a text from the network (a remote's cue id, a
// console's OSC address): a flood of huge texts must not fill the disk, so
// the line gets at most its first kExcerptChars characters and, when it was
// longer, "…" and its length ("…(60000 bytes)"). A cut text always shows
// exactly that many characters before the mark; a text that merely ends the
// same way is shorter, so the two cannot be taken for each other.
inline constexpr std::size_t kExcerptChars = 100;
std::string excerpt(std::string_view text);

// A line of `message` followed by excerpt(text). Such lines are what a peer
// on the network can make as many of as it likes: whatever their texts,
// those of one message count as one burst, and past the day file's cap they
// are the lines left out.
void from_network(Level level, std::string_view message, std::string_view text);

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

struct AppLogOptions {
  std::filesystem::path folder;  // created with its parents
  SystemClock now = [] { return std::chrono::system_clock::now(); };
  // Lines waiting for the writer thread; beyond it new lines are dropped
  // rather than making the caller wait for the disk.
  std::size_t queue_lines = 8192;
  bool copy_to_stderr = true;
  // Within a window, a line identical to one already written (for a line
  // quoting the network, one of the same message) is written at most
  // burst_lines times; the rest are counted, and when the window has passed
  // one line tells how many were left out, as journald's rate limit does.
  // The allowance keeps an operator's repeated GO with its own time.
  std::chrono::milliseconds burst_window{10'000};
  unsigned burst_lines = 3;
  // Bytes a day's file takes before the lines quoting the network are left
  // out for the rest of that day (one line says so). Every other line, the
  // errors, GOs and device changes among them, is still written.
  std::uint64_t day_file_cap = 16u << 20;
};

// The program's log: every passing record becomes one line (format_line),
// queued to a writer thread that appends it to today's file, and written to
// stderr by the calling thread; bursts and the day's cap (AppLogOptions)
// leave out the same lines in both. Replaces the stderr logger. False, with
// logging silenced, when the folder or today's file cannot be made.
// Installing again replaces the previous log (its queue is flushed first).
bool install_app_log(AppLogOptions options);
// No output at all from now on; Captures still see every record.
void silence();
// Lets the writer thread write what is queued, for at most `timeout`, then
// stops it; later records go nowhere. True when everything was written.
// Safe to call more than once and without an app log.
bool flush_and_stop(std::chrono::milliseconds timeout);
// Lines dropped because the writer's queue was full, since installing.
std::uint64_t dropped_lines();
// Lines left out by bursts and by the day's cap, since installing.
std::uint64_t left_out_lines();

inline constexpr std::size_t kKeptLogFiles = 3;
// "quorvelle.YYYY-MM-DD.log" for the UTC day of `t`.
std::string log_file_name(std::chrono::system_clock::time_point t);
// "2026-12-12T10:11:12.123456Z  INFO Quorvelle: message key=value\n":
// UTC with microseconds, the level right-aligned in five columns, never a
// colour code. The message and values are written so that the line reads
// back as one line and as they were: a backslash as \\, line breaks as \n
// and \r, a tab as \t, control, default-ignorable and format characters
// (bidi controls, zero-width ones, variation selectors) as \u{hex}, bytes
// that are no UTF-8 as \x{hex}.
std::string format_line(std::chrono::system_clock::time_point t, Level level, Target target,
                        std::string_view message, Fields fields);

struct Record {
  Level level;
  Target target = Target::app;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of a field, or empty when the record has none by that name.
  std::string field(std::string_view key) const;
};

// Collects every record written while it lives (any thread). Several may be
// alive at once; each sees every record.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // Records whose message equals `message` exactly.
  std::vector<Record> find(std::string_view message) const;
  bool contains(std::string_view message) const { return !find(message).empty(); }
  std::vector<Record> from(Target target) const;
  void clear();
  // Moves out the records logged since the last take and leaves the capture
  // empty, so a reader that keeps up copies each record once.
  std::vector<Record> take();
  std::size_t size() const;

  void add(Record record);  // called by the logger

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace qv::log
