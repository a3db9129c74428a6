// Structured logging: a message plus key=value fields, at a level.
//
//   qv::log::warn("wma open failed", {{"path", path}, {"error", text}});
//
// Goes to stderr and, once install_file_log has run, to daily rolling files.
// Tests install a Capture to assert on exact lines. Never call from the render
// callback or the feeder's hot path: it locks and allocates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv::log {

enum class Level { trace, debug, info, warn, error };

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

void write(Level level, std::string_view message, Fields fields = {});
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

// Adds daily rolling files "<prefix>_YYYY-MM-DD.<suffix>" in `folder`, at most
// `keep` kept. Returns false (and keeps logging to stderr) when the folder
// cannot be created.
bool install_file_log(const std::filesystem::path& folder, std::string_view prefix = "quorvelle",
                      std::string_view suffix = "log", unsigned keep = 3);

struct Record {
  Level level;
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
  void clear();

  void add(Record record);  // called by the logger

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace qv::log
