#include "platform/log.h"

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace qv::log {
namespace {

std::mutex& captures_mutex() {
  static std::mutex m;
  return m;
}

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
  static std::shared_ptr<spdlog::logger> instance = make_logger();
  return *instance;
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

void write(Level level, std::string_view message, Fields fields) {
  {
    std::lock_guard lock(captures_mutex());
    if (!captures().empty()) {
      Record record{level, std::string(message), {}};
      for (const Field& f : fields) record.fields.emplace_back(std::string(f.key), f.value);
      for (Capture* c : captures()) c->add(record);
    }
  }
  auto& out = logger();
  auto spd_level = to_spdlog(level);
  if (!out.should_log(spd_level)) return;
  std::string line(message);
  for (const Field& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    line += f.value;
  }
  out.log(spd_level, line);
}

bool install_file_log(const std::filesystem::path& folder, std::string_view prefix,
                      std::string_view suffix, unsigned keep) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  try {
    auto base = folder / (std::string(prefix) + "." + std::string(suffix));
    auto sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(base.string(), 0, 0, false,
                                                                    static_cast<uint16_t>(keep));
    logger().sinks().push_back(sink);
  } catch (const spdlog::spdlog_ex&) {
    return false;
  }
  return true;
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
}

Capture::~Capture() {
  std::lock_guard lock(captures_mutex());
  std::erase(captures(), this);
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

void Capture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void Capture::add(Record record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

}  // namespace qv::log
