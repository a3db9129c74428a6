// Dropout counters per output device, kept process-wide outside any output
// so that they survive a device being closed and reopened.
//
//   note_output_error("pulse:desk", OutputErrorKind::disk, 2);   // any thread
//   OutputErrors e = output_errors("pulse:desk");                 // copy; zeros when unknown
//   reset_output_errors("pulse:desk");                            // the user cleared them
//
//   auto live = output_error_counters("pulse:desk");  // once, off the real-time path
//   live->add(OutputErrorKind::buffer, 1);             // then from a stream's own thread
//
// Keys are the output's device text (a bridge output's is its instance id),
// compared exactly. One mutex guards the table and is held only for one
// lookup and one change: never call the first three from the render routine
// or a stream's callback. A device's counters themselves are atomics, so a
// holder of `output_error_counters` adds to them without the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qv::output {

struct OutputErrors {
  std::uint32_t buffer = 0;   // a buffer ran dry: the plug-in's own, or the device's
  std::uint32_t network = 0;  // bridge audio lost on the network
  std::uint32_t disk = 0;     // a track's ring ran dry: decoding fell behind
  // Of `buffer`, those of an output that had nothing to sound (no track, no
  // running LTC): they cut no sound, so no notice tells them.
  std::uint32_t unheard = 0;
  bool operator==(const OutputErrors&) const = default;
};

enum class OutputErrorKind : std::uint8_t { buffer, network, disk, unheard };

// One device's counters. Counters stop at the largest u32 instead of
// wrapping back to a small, misleading number.
class DeviceErrorCounters {
 public:
  // Any thread; lock-free, allocates nothing.
  void add(OutputErrorKind kind, std::uint32_t count);
  OutputErrors read() const;
  void clear();

 private:
  std::atomic<std::uint32_t> buffer_{0};
  std::atomic<std::uint32_t> network_{0};
  std::atomic<std::uint32_t> disk_{0};
  std::atomic<std::uint32_t> unheard_{0};
};

// Adds `count` to one counter, creating the device's entry when missing.
// Any thread.
void note_output_error(std::string_view device, OutputErrorKind kind, std::uint32_t count);

// The device's counters; all zeros, and no entry made, when it has none.
// Any thread.
OutputErrors output_errors(std::string_view device);

// Clears the device's counters; live holders keep counting into them. Any
// thread.
void reset_output_errors(std::string_view device);

// The device's live counters, creating its entry when missing, for a thread
// that must add without taking the table's lock. Any thread.
std::shared_ptr<DeviceErrorCounters> output_error_counters(std::string_view device);

}  // namespace qv::output
