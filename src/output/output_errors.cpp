#include "output/output_errors.h"

#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>

namespace qv::output {

namespace {

struct Table {
  std::mutex mutex;
  std::map<std::string, OutputErrors, std::less<>> entries;
};

Table& table() {
  static Table instance;
  return instance;
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return b > std::numeric_limits<std::uint32_t>::max() - a
             ? std::numeric_limits<std::uint32_t>::max()
             : a + b;
}

}  // namespace

void note_output_error(std::string_view device, OutputErrorKind kind, std::uint32_t count) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto found = t.entries.find(device);
  if (found == t.entries.end())
    found = t.entries.emplace(std::string(device), OutputErrors{}).first;
  OutputErrors& e = found->second;
  switch (kind) {
    case OutputErrorKind::buffer:
      e.buffer = saturating_add(e.buffer, count);
      break;
    case OutputErrorKind::network:
      e.network = saturating_add(e.network, count);
      break;
    case OutputErrorKind::disk:
      e.disk = saturating_add(e.disk, count);
      break;
  }
}

OutputErrors output_errors(std::string_view device) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto found = t.entries.find(device);
  return found == t.entries.end() ? OutputErrors{} : found->second;
}

void reset_output_errors(std::string_view device) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (auto found = t.entries.find(device); found != t.entries.end()) t.entries.erase(found);
}

}  // namespace qv::output
