/*
 * Converts a read timecode element to typed values and the enums back to text by exact comparison,
 * so the literals tested on reading and those returned by to_text must stay identical for a
 * written project to read back unchanged.
 */
#include "model/timecode_source.h"

namespace qv::model {

TimecodeSource to_timecode_source(const TimecodeSourceRaw& raw) {
  TimecodeSource source;
  source.id = raw.id;
  source.name = raw.name;
  source.fps = FrameRate::Fps25;
  for (std::size_t i = 0; i < kFrameRateTexts.size(); ++i) {
    // The table index is cast straight to FrameRate, so kFrameRateTexts must list its texts in the
    // enum's order.
    if (raw.fps == kFrameRateTexts[i]) source.fps = static_cast<FrameRate>(i);
  }
  source.kind = raw.kind == "Input" ? TimecodeKind::Input : TimecodeKind::Output;
  source.host = raw.host;
  source.device = raw.device;
  source.output = raw.output;
  source.channel = raw.channel;
  source.control =
      raw.control == "Cue Triggered" ? TimecodeControl::CueTriggered : TimecodeControl::Remote;
  source.freewheel = raw.freewheel;
  source.artnet = raw.artnet;
  source.artnetiface = raw.artnetiface;
  return source;
}

std::string_view to_text(TimecodeKind kind) {
  return kind == TimecodeKind::Input ? "Input" : "Output";
}

std::string_view to_text(TimecodeControl control) {
  return control == TimecodeControl::CueTriggered ? "Cue Triggered" : "Remote";
}

}  // namespace qv::model
