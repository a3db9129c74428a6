// Track elements as the project reader hands them over, before they become
// Track records. The reader fills these with the file's values (defaults for
// missing attributes are its business); to_tracks turns them into the cue's
// track list. The conversion never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/duration.h"
#include "model/equalizer.h"
#include "model/fade_curve.h"
#include "model/track.h"

namespace qv::model {

// The attributes and tags every track element carries.
struct TrackRawCommon {
  std::string id;
  std::string name;
  Trigger trigger = Trigger::AfterPreviousWithDelay;
  Duration delay;
  std::uint32_t marker = 0;
  std::vector<TrackTag> tags;
};

// One sourceinfo element. `truepeak` is the linear true peak older files
// carry instead of truepeakdb.
struct SourceInfoRaw {
  double loudness = 0.0;
  std::optional<double> truepeakdb;
  std::uint32_t channels = 0;
  std::uint32_t samplerate = 0;
  std::uint32_t bitdepth = 0;
  std::string codec;
  std::uint64_t filesize = 0;
  std::uint64_t frames = 0;
  Duration soundstart;
  Duration soundend;
  double truepeak = 0.0;
};

struct AudioTrackRaw : TrackRawCommon {
  std::uint32_t checksum = 0;
  std::string path;
  std::string output;
  std::string outputname;
  double volume = 1.0;
  Duration start;
  Duration end;
  Duration fadein;
  Duration fadeout;
  FadeCurve fadeincurve = FadeCurve::EqualPower;
  FadeCurve fadeoutcurve = FadeCurve::EqualPower;
  std::vector<AutomationPoint> points;  // document order
  std::vector<Marker> markers;          // document order
  Equalizer eq;
  std::vector<SourceInfoRaw> sourceinfo;  // every sourceinfo child read
};

struct ControlTrackRaw : TrackRawCommon {
  std::string device;
  std::string cmd_family;
  std::string cmd_type;
  std::string cmd_value;
  std::string cmd_value2;
  Duration cmd_duration;
};

struct GoTrackRaw : TrackRawCommon {
  GoMode mode = GoMode::SelectCue;
  std::string target;
  Duration fadeoverride;
  FadeCurve fadecurve = FadeCurve::EqualPower;
  Duration startoverride;
};

// Chosen by the element name: "audio", "control" or "go".
using TrackTypeRaw = std::variant<AudioTrackRaw, ControlTrackRaw, GoTrackRaw>;

// Keeps the first sourceinfo only; fills a missing dB true peak from a
// positive linear one. Run-time fields start empty.
Track to_track(TrackTypeRaw raw);
std::vector<Track> to_tracks(std::vector<TrackTypeRaw> raws);

}  // namespace qv::model
