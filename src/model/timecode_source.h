// Timecode inputs and outputs of the project. The project reader fills a
// TimecodeSourceRaw; the conversion never fails: unknown texts fall back to
// 25 fps, Output and Remote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/duration.h"
#include "model/frame_rate.h"

namespace qv::model {

enum class TimecodeKind : std::uint8_t { Input, Output };
// Remote sources are run by the operator and go tracks; cue-triggered ones by
// the cue that names them.
enum class TimecodeControl : std::uint8_t { Remote, CueTriggered };

struct TimecodeSource {
  std::string id;
  std::string name;
  FrameRate fps = FrameRate::Fps25;
  TimecodeKind kind = TimecodeKind::Output;
  std::string host;    // Input: "CoreAudio" (LTC) or "Art-Net"
  std::string device;  // LTC Input: the input device's id text
  std::string output;  // Output: id of the project output carrying the LTC
  std::uint16_t channel = 0;
  TimecodeControl control = TimecodeControl::Remote;
  Duration freewheel = Duration::from_seconds(1);  // Input: run on after the last frame
  bool artnet = false;                             // Output: also send Art-Net timecode
  std::string artnetiface;                         // empty means every interface

  friend bool operator==(const TimecodeSource&, const TimecodeSource&) = default;
};

// One timecode element as read; the reader applies the attribute defaults.
struct TimecodeSourceRaw {
  std::string id;
  std::string name;
  std::string fps;
  std::string kind;
  std::string host;
  std::string device;
  std::string output;
  std::uint16_t channel = 0;
  std::string control;
  Duration freewheel = Duration::from_seconds(1);
  bool artnet = false;
  std::string artnetiface;
};

TimecodeSource to_timecode_source(const TimecodeSourceRaw& raw);

// "Input" / "Output" and "Remote" / "Cue Triggered", as the writer writes them.
std::string_view to_text(TimecodeKind kind);
std::string_view to_text(TimecodeControl control);

}  // namespace qv::model
