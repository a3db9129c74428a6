// Dropout counters per output device, kept process-wide outside any output
// so that they survive a device being closed and reopened.
//
//   note_output_error("pulse:desk", OutputErrorKind::disk, 2);   // any thread
//   OutputErrors e = output_errors("pulse:desk");                 // copy; zeros when unknown
//   reset_output_errors("pulse:desk");                            // the user cleared them
//
// Keys are the output's device text (a bridge output's is its instance id),
// compared exactly. One mutex guards the table and is held only for one
// lookup and one change: never call from the render routine.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::output {

struct OutputErrors {
  std::uint32_t buffer = 0;   // the plug-in's own ring ran dry
  std::uint32_t network = 0;  // bridge audio lost on the network
  std::uint32_t disk = 0;     // a track's ring ran dry: decoding fell behind
  bool operator==(const OutputErrors&) const = default;
};

enum class OutputErrorKind : std::uint8_t { buffer, network, disk };

// Adds `count` to one counter, creating the device's entry when missing.
// Counters stop at the largest u32 instead of wrapping back to a small,
// misleading number. Any thread.
void note_output_error(std::string_view device, OutputErrorKind kind, std::uint32_t count);

// The device's counters; all zeros, and no entry made, when it has none.
// Any thread.
OutputErrors output_errors(std::string_view device);

// Forgets the device's counters. Any thread.
void reset_output_errors(std::string_view device);

}  // namespace qv::output
