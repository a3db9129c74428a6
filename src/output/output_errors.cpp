/*
 * Maps each device text to one shared set of atomic counters. The functions that take a device
 * text lock the table for their lookup, while a holder of the shared pointer reaches the same
 * atomics directly. No entry is erased here, so both routes keep meeting in one object.
 */
#include "output/output_errors.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/saturating.h"

namespace qv::output {

namespace {

struct Table {
  std::mutex mutex;
  // The transparent comparator lets a lookup use the string_view as it is; a std::string is built
  // only to insert a new entry.
  std::map<std::string, std::shared_ptr<DeviceErrorCounters>, std::less<>> entries;
};

// Process-wide: the feeders and the streams' own audio threads count into it.
Table& table() {
  static Table instance;
  return instance;
}

void saturating_add(std::atomic<std::uint32_t>& counter, std::uint32_t count) {
  std::uint32_t now = counter.load(std::memory_order_relaxed);
  std::uint32_t next;
  do {
    // Recomputed on every turn, because a failed exchange reloads `now`: adding 2 to 5 while
    // another thread makes it 6 retries and stores 8.
    next = platform::saturating_add(now, count);
  } while (!counter.compare_exchange_weak(now, next, std::memory_order_relaxed));
}

// Table lock held.
DeviceErrorCounters& entry_of(Table& t, std::string_view device) {
  auto found = t.entries.find(device);
  if (found == t.entries.end())
    found = t.entries.emplace(std::string(device), std::make_shared<DeviceErrorCounters>()).first;
  return *found->second;
}

}  // namespace

// Each kind changes one counter alone, so an unheard dropout also shows in `buffer` only if the
// caller adds both.
void DeviceErrorCounters::add(OutputErrorKind kind, std::uint32_t count) {
  switch (kind) {
    case OutputErrorKind::buffer:
      saturating_add(buffer_, count);
      break;
    case OutputErrorKind::network:
      saturating_add(network_, count);
      break;
    case OutputErrorKind::disk:
      saturating_add(disk_, count);
      break;
    case OutputErrorKind::unheard:
      saturating_add(unheard_, count);
      break;
  }
}

// Four separate loads, so a concurrent add or clear may show in part. The order must match the
// fields of OutputErrors.
OutputErrors DeviceErrorCounters::read() const {
  return {buffer_.load(std::memory_order_relaxed), network_.load(std::memory_order_relaxed),
          disk_.load(std::memory_order_relaxed), unheard_.load(std::memory_order_relaxed)};
}

void DeviceErrorCounters::clear() {
  buffer_.store(0, std::memory_order_relaxed);
  network_.store(0, std::memory_order_relaxed);
  disk_.store(0, std::memory_order_relaxed);
  unheard_.store(0, std::memory_order_relaxed);
}

void note_output_error(std::string_view device, OutputErrorKind kind, std::uint32_t count) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  entry_of(t, device).add(kind, count);
}

OutputErrors output_errors(std::string_view device) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto found = t.entries.find(device);
  return found == t.entries.end() ? OutputErrors{} : found->second->read();
}

void reset_output_errors(std::string_view device) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  // The entry stays: a stream holding it counts on into the same table.
  if (auto found = t.entries.find(device); found != t.entries.end()) found->second->clear();
}

std::shared_ptr<DeviceErrorCounters> output_error_counters(std::string_view device) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  entry_of(t, device);
  // Cannot miss: the entry was ensured just above under the same lock.
  return t.entries.find(device)->second;
}

}  // namespace qv::output
