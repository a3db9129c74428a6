// A project output: a named route to some channels of an audio device, with
// its gain, EQ and the output that takes over when the device is gone.
#pragma once

#include <cstdint>
#include <string>

#include "model/equalizer.h"

namespace qv::model {

enum class OutputMix : std::uint8_t { Stereo, Mono };

// A device's error counters as last read; they only grow until reset.
struct OutputErrors {
  std::uint32_t buffer = 0;   // plug-in ring ran dry
  std::uint32_t network = 0;  // plug-in lost audio on the network
  std::uint32_t disk = 0;     // decode-ahead ring ran dry

  friend bool operator==(const OutputErrors&, const OutputErrors&) = default;
};

struct Output {
  std::string id;
  std::string name;
  bool editable = false;
  std::string type;  // audio driver; with `device` it keys the device
  OutputMix mix = OutputMix::Stereo;
  std::int32_t offset = 0;  // first device channel
  std::string device;
  std::string backup;   // Output id, or empty
  double volume = 1.0;  // linear
  Equalizer equalizer;  // applied after the track mix

  // Run time, kept by the output reconcile.
  bool unavailable = false;
  std::uint32_t device_rate = 0;  // Hz; 0 when no device is open
  std::string device_format;
  std::string bridge_status;
  std::uint32_t bridge_resends = 0;  // lost audio the plug-in bridge sent again
  OutputErrors errors;

  friend bool operator==(const Output&, const Output&) = default;
};

}  // namespace qv::model
