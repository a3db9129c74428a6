#include "platform/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/invisible_chars.h"
#include "platform/thread_priority.h"
#include "platform/utf8.h"

namespace qv::log {
namespace {

using std::chrono::system_clock;

// The day files of the program's log, oldest first by name.
const std::regex& log_file_pattern() {
  static const std::regex pattern(R"(quorvelle\.\d{4}-\d{2}-\d{2}\.log)");
  return pattern;
}

void remove_old_log_files(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> days;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    auto name = entry.path().filename().string();
    if (std::regex_match(name, log_file_pattern())) days.push_back(entry.path());
  }
  if (days.size() <= kKeptLogFiles) return;
  std::sort(days.begin(), days.end());
  for (std::size_t i = 0; i + kKeptLogFiles < days.size(); ++i) {
    std::filesystem::remove(days[i], ec);
  }
}

// The writer side of the program's log: a bounded queue of finished lines
// and the one thread that appends them to the day's file, with the bursts
// and the day's byte count that decide which lines are left out. Shared with
// that thread, so a writer stuck on a slow disk can be left behind at exit.
class AppLog {
 public:
  static std::shared_ptr<AppLog> open(AppLogOptions options) {
    std::error_code ec;
    std::filesystem::create_directories(options.folder, ec);
    if (ec) return nullptr;
    auto log = std::shared_ptr<AppLog>(new AppLog(std::move(options)));
    const auto now = log->options_.now();
    if (!log->open_day(now)) return nullptr;
    // A restart later in the day counts what the day's file already holds.
    log->day_ = std::chrono::floor<std::chrono::days>(now);
    const auto size = std::filesystem::file_size(log->options_.folder / log->file_name_, ec);
    log->day_bytes_ = ec ? 0 : size;
    // A batch that fails to be written is lost; the lines after it are not.
    log->thread_ = std::thread([log] {
      platform::run_loop_as("log-writer", platform::ThreadRole::background, [&log] { log->run(); });
    });
    return log;
  }

  ~AppLog() {
    if (file_ != nullptr) std::fclose(file_);
  }

  const AppLogOptions& options() const { return options_; }

  // Any thread; never waits for the disk. `key` names the line's burst: the
  // line itself without its time, or for a line quoting the network its
  // fixed part. Returns what goes to stderr: the line, unless it is left
  // out, and any line that closes a burst or tells of the cap.
  std::string submit(system_clock::time_point at, Level level, Target target, std::string line,
                     std::string key, bool network) {
    std::string shown;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return shown;
      end_bursts(at, Bursts::ended, shown);
      start_day(at);
      if (network && day_bytes_ >= options_.day_file_cap) {
        left_out_.fetch_add(1, std::memory_order_relaxed);
        note_cap(at, shown);
      } else if (count_in_burst(at, level, target, line, std::move(key), network)) {
        queue_line(at, std::move(line), shown);
      }
      wake = idle_ && !queue_.empty();
    }
    if (wake) wake_.notify_one();
    return shown;
  }

  bool stop(std::chrono::milliseconds timeout) {
    const auto give_up_at = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    if (!stopping_) {
      // Counts not yet told would be lost with the process.
      std::string shown;
      end_bursts(options_.now(), Bursts::all, shown);
      show(shown);
      stopping_ = true;
      wake_.notify_one();
    }
    // The writer runs at the lowest priority, and a busy machine may not run
    // it for seconds, which would lose the last lines (a crash's among them).
    // Once it is between batches the lines still queued are written here;
    // only a writer stuck inside a batch (a stalled disk) is waited for and
    // left behind.
    bool written = drained_.wait_until(lock, give_up_at, [&] { return !writing_; });
    if (written) {
      write_lines(queue_);
      queue_.clear();
    }
    const bool finished = drained_.wait_until(lock, give_up_at, [&] { return finished_; });
    lock.unlock();
    if (thread_.joinable()) {
      if (finished) {
        thread_.join();
      } else {
        thread_.detach();  // it still holds the log; the process is ending
      }
    }
    return written;
  }

  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::uint64_t left_out() const { return left_out_.load(std::memory_order_relaxed); }

 private:
  struct Line {
    system_clock::time_point at;
    std::string text;
  };

  struct Burst {
    system_clock::time_point started;
    unsigned written = 0;
    std::uint64_t left_out = 0;
    Level level;
    Target target;
    bool network;
    std::string last_stamp;  // of the last line of the burst that was written
  };

  enum class Bursts { ended, all };

  // Lines of more keys than this in one window are written without a burst
  // of their own, which bounds the table whatever the lines say.
  static constexpr std::size_t kMaxBursts = 256;

  explicit AppLog(AppLogOptions options) : options_(std::move(options)) {}

  // Caller holds mutex_. False when the line is one too many for its burst.
  bool count_in_burst(system_clock::time_point at, Level level, Target target,
                      const std::string& line, std::string key, bool network) {
    const std::string_view stamp = std::string_view(line).substr(0, line.find(' '));
    auto it = bursts_.find(key);
    if (it == bursts_.end()) {
      if (bursts_.size() < kMaxBursts) {
        bursts_.emplace(std::move(key),
                        Burst{at, 1, 0, level, target, network, std::string(stamp)});
        next_burst_end_ = std::min(next_burst_end_, at + options_.burst_window);
      }
      return true;
    }
    Burst& burst = it->second;
    if (burst.written >= options_.burst_lines) {
      ++burst.left_out;
      left_out_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    ++burst.written;
    burst.last_stamp = stamp;
    return true;
  }

  // Caller holds mutex_. Closes the bursts whose window has passed (or all),
  // with one line for each that left lines out. A clock set back closes
  // them all too, or their windows would last until it caught up.
  void end_bursts(system_clock::time_point at, Bursts which, std::string& shown) {
    if (bursts_.empty()) return;
    const bool all = which == Bursts::all || at < last_at_;
    last_at_ = at;
    if (!all && at < next_burst_end_) return;
    next_burst_end_ = system_clock::time_point::max();
    for (auto it = bursts_.begin(); it != bursts_.end();) {
      Burst& burst = it->second;
      if (!all && at < burst.started + options_.burst_window) {
        next_burst_end_ = std::min(next_burst_end_, burst.started + options_.burst_window);
        ++it;
        continue;
      }
      if (burst.left_out > 0 && !(burst.network && day_bytes_ >= options_.day_file_cap)) {
        queue_line(at,
                   format_line(at, burst.level, burst.target,
                               "left out " + std::to_string(burst.left_out) +
                                   " more lines like the one at " + burst.last_stamp,
                               {}),
                   shown);
      }
      it = bursts_.erase(it);
    }
  }

  // Caller holds mutex_.
  void start_day(system_clock::time_point at) {
    const auto day = std::chrono::floor<std::chrono::days>(at);
    if (day == day_) return;
    day_ = day;
    day_bytes_ = 0;
    cap_told_ = false;
  }

  // Caller holds mutex_. The first line past the day's cap says so.
  void note_cap(system_clock::time_point at, std::string& shown) {
    if (cap_told_) return;
    cap_told_ = true;
    queue_line(at,
               format_line(at, Level::warn, Target::app,
                           "the day's log file is full; lines quoting the network are left out "
                           "until the day ends",
                           {{"cap_bytes", options_.day_file_cap}}),
               shown);
  }

  // Caller holds mutex_.
  void queue_line(system_clock::time_point at, std::string line, std::string& shown) {
    shown += line;
    day_bytes_ += line.size();
    if (queue_.size() >= options_.queue_lines) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queue_.push_back({at, std::move(line)});
  }

  void show(const std::string& shown) const {
    if (options_.copy_to_stderr && !shown.empty()) {
      std::fwrite(shown.data(), 1, shown.size(), stderr);
    }
  }

  bool open_day(system_clock::time_point at) {
    auto name = log_file_name(at);
    if (file_ != nullptr && name == file_name_) return true;
    auto path = options_.folder / name;
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) return false;
    if (file_ != nullptr) std::fclose(file_);
    file_ = file;
    file_name_ = name;
    remove_old_log_files(options_.folder);
    return true;
  }

  // Writer thread, or the stopping thread while the writer is not writing.
  void write_lines(const std::deque<Line>& lines) {
    if (lines.empty()) return;
    for (const Line& line : lines) {
      // A day whose file cannot be opened keeps writing to the last one.
      open_day(line.at);
      if (file_ != nullptr) std::fwrite(line.text.data(), 1, line.text.size(), file_);
    }
    if (file_ != nullptr) std::fflush(file_);
  }

  // Writer thread, mutex_ held: how long until the next burst ends.
  std::chrono::milliseconds until_burst_end() const {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(next_burst_end_ - options_.now());
    return std::clamp(left, std::chrono::milliseconds(1), options_.burst_window);
  }

  void run() {
    std::deque<Line> batch;
    std::unique_lock lock(mutex_);
    writing_ = false;  // run again after a batch that failed: that batch is lost
    const auto has_work = [&] { return stopping_ || !queue_.empty(); };
    for (;;) {
      idle_ = true;
      if (bursts_.empty()) {
        wake_.wait(lock, has_work);
      } else if (!wake_.wait_for(lock, until_burst_end(), has_work)) {
        // A burst's window passed with no line after it: tell its count now.
        std::string shown;
        end_bursts(options_.now(), Bursts::ended, shown);
        lock.unlock();
        show(shown);
        lock.lock();
        continue;
      }
      idle_ = false;
      if (stopping_) {
        // What is still queued is the stopping thread's to write.
        finished_ = true;
        drained_.notify_all();
        return;
      }
      batch.swap(queue_);
      writing_ = true;
      lock.unlock();
      write_lines(batch);
      batch.clear();
      lock.lock();
      writing_ = false;
      drained_.notify_all();
    }
  }

  AppLogOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<Line> queue_;
  bool idle_ = false;
  bool writing_ = false;  // the writer holds a batch outside the lock
  bool stopping_ = false;
  bool finished_ = false;
  std::unordered_map<std::string, Burst> bursts_;
  system_clock::time_point next_burst_end_ = system_clock::time_point::max();
  system_clock::time_point last_at_{};
  std::chrono::sys_days day_{};
  std::uint64_t day_bytes_ = 0;  // queued for the day's file, the cap's count
  bool cap_told_ = false;
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> left_out_{0};
  std::FILE* file_ = nullptr;  // whoever writes (see write_lines)
  std::string file_name_;
  std::thread thread_;
};

enum class Mode : int { stderr_logger, app_log, silent };
std::atomic<Mode> g_mode{Mode::stderr_logger};
std::atomic<AppLog*> g_app_log{nullptr};

// Every app log installed stays reachable for the life of the process: a
// logging thread may still hold the one being replaced.
std::mutex& app_logs_mutex() {
  static std::mutex m;
  return m;
}
// Never destroyed, like the stderr logger: a thread left behind in a call
// that never returned (an open on a stalled share) may still log while the
// process exits.
std::vector<std::shared_ptr<AppLog>>& app_logs() {
  static auto* all = new std::vector<std::shared_ptr<AppLog>>();
  return *all;
}

std::mutex& captures_mutex() {
  static std::mutex m;
  return m;
}

// Captures alive; logging skips the captures' lock while there is none.
std::atomic<int> g_captures{0};

std::vector<Capture*>& captures() {
  static std::vector<Capture*> all;
  return all;
}

std::shared_ptr<spdlog::logger> make_logger() {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  if (std::getenv("NO_COLOR") != nullptr) sink->set_color_mode(spdlog::color_mode::never);
  auto logger = std::make_shared<spdlog::logger>("quorvelle", sink);
  logger->set_level(spdlog::level::info);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%f%z %^%-5l%$ %v");
  return logger;
}

spdlog::logger& logger() {
  static auto* instance = new std::shared_ptr<spdlog::logger>(make_logger());
  return **instance;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace:
      return spdlog::level::trace;
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

Field::Field(std::string_view k, double v) : key(k) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  value.assign(buffer, result.ptr);
}

std::string_view target_name(Target target) {
  return target == Target::ffmpeg ? "ffmpeg" : "Quorvelle";
}

bool passes(Level level, Target target) {
  return level >= (target == Target::ffmpeg ? Level::warn : Level::info);
}

std::string log_file_name(system_clock::time_point t) {
  std::time_t seconds = system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char name[64];
  std::snprintf(name, sizeof name, "quorvelle.%04d-%02d-%02d.log", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday);
  return name;
}

namespace {
// A message or value may carry text from outside (a remote's cue id, a file's
// tag). Its line breaks are written as \n and \r so it cannot add a line of
// its own to the log, and every other control character as \t or \u{hex}
// (C0, DEL, C1, the Unicode line and paragraph separators), so it can drive
// no terminal that shows the log and leaves the file plain text. Every
// character the Unicode database marks default-ignorable or format (bidi
// controls, zero-width characters, the soft hyphen, Hangul fillers,
// variation selectors, tags; see invisible_chars.h) is written \u{hex} too,
// so the line reads in the order it was written and two ids that differ
// only in them cannot read alike. A byte that is no UTF-8 is written
// \x{hex}, for the same reasons. The backslash itself is written \\, so
// that a literal "\u{1b}" in a text cannot pass for an escaped ESC.
void append_on_one_line(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto append_hex = [&](std::string_view prefix, char32_t code) {
    line += prefix;
    char digits[8];
    int n = 0;
    do {
      digits[n++] = kHex[code & 0xF];
      code >>= 4;
    } while (code != 0);
    while (n > 0) line += digits[--n];
    line += '}';
  };
  for (std::size_t i = 0; i < text.size();) {
    const platform::Utf8Char ch = platform::utf8_char_at(text, i);
    if (!ch.valid) {
      for (std::size_t k = 0; k < ch.bytes; ++k) {
        append_hex("\\x{", static_cast<unsigned char>(text[i + k]));
      }
    } else if (ch.code_point == '\\') {
      line += "\\\\";
    } else if (ch.code_point == '\n') {
      line += "\\n";
    } else if (ch.code_point == '\r') {
      line += "\\r";
    } else if (ch.code_point == '\t') {
      line += "\\t";
    } else if (ch.code_point < 0x20 || (ch.code_point >= 0x7F && ch.code_point <= 0x9F) ||
               ch.code_point == 0x2028 || ch.code_point == 0x2029 ||
               platform::is_default_ignorable_or_format(ch.code_point)) {
      append_hex("\\u{", ch.code_point);
    } else {
      line.append(text.substr(i, ch.bytes));
    }
    i += ch.bytes;
  }
}
}  // namespace

std::string excerpt(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < kExcerptChars; ++chars) {
    end += platform::utf8_char_at(text, end).bytes;
  }
  if (end == text.size()) return std::string(text);
  std::string cut(text.substr(0, end));
  cut += "\u2026(";
  cut += std::to_string(text.size());
  cut += " bytes)";
  return cut;
}

std::string format_line(system_clock::time_point t, Level level, Target target,
                        std::string_view message, Fields fields) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch());
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  auto micros = static_cast<unsigned>((since_epoch - seconds).count());
  // The date and time change once a second; each logging thread keeps its last.
  thread_local std::int64_t cached_second = std::numeric_limits<std::int64_t>::min();
  thread_local char cached_stamp[80];  // room for any year snprintf may print
  if (seconds.count() != cached_second) {
    std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    std::snprintf(cached_stamp, sizeof cached_stamp, "%04d-%02d-%02dT%02d:%02d:%02d.",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    cached_second = seconds.count();
  }
  static constexpr std::string_view kLevels[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
  std::size_t size = 40 + message.size();
  for (const Field& f : fields) size += 2 + f.key.size() + f.value.size();
  std::string line;
  line.reserve(size);
  line += cached_stamp;
  char digits[6];
  for (int i = 5; i >= 0; --i, micros /= 10) digits[i] = static_cast<char>('0' + micros % 10);
  line.append(digits, sizeof digits);
  line += "Z ";
  line += kLevels[static_cast<int>(level)];
  line += ' ';
  line += target_name(target);
  line += ": ";
  append_on_one_line(line, message);
  for (const Field& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    append_on_one_line(line, f.value);
  }
  line += '\n';
  return line;
}

bool install_app_log(AppLogOptions options) {
  auto log = AppLog::open(std::move(options));
  AppLog* previous = g_app_log.load(std::memory_order_acquire);
  if (previous != nullptr) previous->stop(std::chrono::seconds(1));
  if (!log) {
    g_mode.store(Mode::silent, std::memory_order_release);
    return false;
  }
  {
    std::lock_guard lock(app_logs_mutex());
    app_logs().push_back(log);
  }
  g_app_log.store(log.get(), std::memory_order_release);
  g_mode.store(Mode::app_log, std::memory_order_release);
  return true;
}

void silence() {
  g_mode.store(Mode::silent, std::memory_order_release);
}

bool flush_and_stop(std::chrono::milliseconds timeout) {
  AppLog* log = g_app_log.load(std::memory_order_acquire);
  if (log == nullptr) return true;
  g_mode.store(Mode::silent, std::memory_order_release);
  return log->stop(timeout);
}

std::uint64_t dropped_lines() {
  AppLog* log = g_app_log.load(std::memory_order_acquire);
  return log == nullptr ? 0 : log->dropped();
}

std::uint64_t left_out_lines() {
  AppLog* log = g_app_log.load(std::memory_order_acquire);
  return log == nullptr ? 0 : log->left_out();
}

namespace {

// `network_part`: for a line quoting the network, the fixed part of its
// message, which names its burst.
void emit(Level level, Target target, std::string_view message, Fields fields,
          std::optional<std::string_view> network_part) {
  if (g_captures.load(std::memory_order_acquire) > 0) {
    std::lock_guard lock(captures_mutex());
    if (!captures().empty()) {
      Record record{level, target, std::string(message), {}};
      for (const Field& f : fields) record.fields.emplace_back(std::string(f.key), f.value);
      for (Capture* c : captures()) c->add(record);
    }
  }
  if (!passes(level, target)) return;
  switch (g_mode.load(std::memory_order_acquire)) {
    case Mode::silent:
      return;
    case Mode::app_log: {
      AppLog* log = g_app_log.load(std::memory_order_acquire);
      auto at = log->options().now();
      std::string line = format_line(at, level, target, message, fields);
      std::string key;
      if (network_part) {
        // Never the start of a line's own key, which is a blank.
        key += static_cast<char>('0' + static_cast<int>(level));
        key += *network_part;
      } else {
        key = line.substr(line.find(' '));
      }
      const std::string shown =
          log->submit(at, level, target, std::move(line), std::move(key), network_part.has_value());
      if (log->options().copy_to_stderr && !shown.empty()) {
        std::fwrite(shown.data(), 1, shown.size(), stderr);
      }
      return;
    }
    case Mode::stderr_logger:
      break;
  }
  auto& out = logger();
  auto spd_level = to_spdlog(level);
  if (!out.should_log(spd_level)) return;
  std::string line;
  if (target != Target::app) {
    line += target_name(target);
    line += ": ";
  }
  append_on_one_line(line, message);
  for (const Field& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    append_on_one_line(line, f.value);
  }
  out.log(spd_level, line);
}

}  // namespace

void write(Level level, std::string_view message, Fields fields, Target target) {
  emit(level, target, message, fields, std::nullopt);
}

void from_network(Level level, std::string_view message, std::string_view text) {
  std::string line(message);
  line += excerpt(text);
  emit(level, Target::app, line, {}, message);
}

std::string Record::field(std::string_view key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return {};
}

Capture::Capture() {
  std::lock_guard lock(captures_mutex());
  captures().push_back(this);
  g_captures.fetch_add(1, std::memory_order_release);
}

Capture::~Capture() {
  std::lock_guard lock(captures_mutex());
  std::erase(captures(), this);
  g_captures.fetch_sub(1, std::memory_order_release);
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<Record> Capture::find(std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<Record> found;
  for (const Record& r : records_) {
    if (r.message == message) found.push_back(r);
  }
  return found;
}

std::vector<Record> Capture::from(Target target) const {
  std::lock_guard lock(mutex_);
  std::vector<Record> found;
  for (const Record& r : records_) {
    if (r.target == target) found.push_back(r);
  }
  return found;
}

void Capture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::vector<Record> Capture::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(records_, {});
}

std::size_t Capture::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void Capture::add(Record record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

}  // namespace qv::log
