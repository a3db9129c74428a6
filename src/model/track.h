// A cue's tracks: the common track fields and the three payloads (audio,
// console command, go action), with the audio track's markers, gain
// automation and analysed file facts.
//
// Records are plain values: copying one copies everything, run-time fields
// included. The scheduler and the mixer work on such copies, never on the
// store's records. Run-time fields are never written to the project file
// and start empty on every load.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/duration.h"
#include "model/equalizer.h"
#include "model/fade_curve.h"
#include "model/waveform.h"

namespace qv::model {

// When a track starts within its cue; the offsets are computed by the
// trigger chain (track_timing.h).
enum class Trigger : std::uint8_t {
  AfterPreviousWithDelay,
  ImmediateWithDelay,
  WithPreviousWithDelay,
  AtMarker,
};

// Holds when the project has a tag with this id whose `active` equals
// `requiresactive`; a condition naming a missing tag never holds.
struct TrackTag {
  std::string id;
  bool requiresactive = false;

  friend bool operator==(const TrackTag&, const TrackTag&) = default;
};

// A point in the audio file that AtMarker tracks can start at. Ids are unique
// across all audio tracks of one cue.
struct Marker {
  std::uint32_t id = 0;
  Duration position;  // time in the audio file, from its first frame

  friend bool operator==(const Marker&, const Marker&) = default;
};

struct AutomationPoint {
  float position_s = 0.0f;  // seconds of the audio file
  float gain_db = 0.0f;

  friend bool operator==(const AutomationPoint&, const AutomationPoint&) = default;
};

// Gain automation, interpolated linearly in dB. Points stay in ascending
// order of position; gain_at relies on it.
struct VolumeAutomation {
  std::vector<AutomationPoint> points;

  // Linear gain at time_s (seconds of the audio file); 1.0 with no points.
  float gain_at(float time_s) const;

  friend bool operator==(const VolumeAutomation&, const VolumeAutomation&) = default;
};

// Facts about the audio file found by its last analysis.
struct AudioSourceInfo {
  double loudness = 0.0;             // integrated, LUFS
  std::optional<double> truepeakdb;  // dBTP; none when not measured
  std::uint32_t channels = 0;
  std::uint32_t samplerate = 0;  // Hz
  std::uint32_t bitdepth = 0;
  std::string codec;
  std::string extension;       // run time: lower case, empty after a load
  std::uint64_t filesize = 0;  // bytes
  std::uint64_t frames = 0;
  Duration soundstart;  // zero when no sound was found
  Duration soundend;

  friend bool operator==(const AudioSourceInfo&, const AudioSourceInfo&) = default;
};

// Where a track's output stands, as the output reconcile last found it.
enum class OutputStatus : std::uint8_t { Available, OnBackup, Unavailable };

struct AudioTrack {
  std::string path;
  std::uint32_t checksum = 0;  // CRC-32 of the file at its last analysis; 0 never analysed
  std::string output;          // Output id, or empty
  std::string outputname;      // that output's name when the file was last written
  double volume = 1.0;         // linear, 1.0 = unity
  Duration start;              // trim start, a time in the file
  Duration end;                // trim end; zero means the end of the file
  Duration fadein;             // zero means none
  Duration fadeout;            // zero means the mixer's short default fade
  FadeCurve fadeincurve = FadeCurve::EqualPower;
  FadeCurve fadeoutcurve = FadeCurve::EqualPower;
  VolumeAutomation envelope;
  std::vector<Marker> markers;
  Equalizer equalizer;
  std::optional<AudioSourceInfo> sourceinfo;  // none until analysed

  // Run time.
  std::optional<WaveformResult> waveform;
  std::uint64_t analyzing = 0;  // analyses running for this track
  bool missing = false;         // the file was not found
  OutputStatus output_status = OutputStatus::Available;

  friend bool operator==(const AudioTrack&, const AudioTrack&) = default;
};

// Console commands. The variant decides which console family receives it.
struct GrandMaCustom {
  std::string command;

  friend bool operator==(const GrandMaCustom&, const GrandMaCustom&) = default;
};
struct GrandMaCustomDuration {
  std::string command;
  std::string command2;
  Duration duration;  // also the control track's length

  friend bool operator==(const GrandMaCustomDuration&, const GrandMaCustomDuration&) = default;
};
using GrandMaCommands = std::variant<GrandMaCustom, GrandMaCustomDuration>;

struct GrandMa {  // grandMA2 or grandMA3
  GrandMaCommands command;

  friend bool operator==(const GrandMa&, const GrandMa&) = default;
};
struct Behringer {  // Behringer Wing
  std::string command;

  friend bool operator==(const Behringer&, const Behringer&) = default;
};
struct AllenHeath {  // Allen & Heath SQ
  std::string command;

  friend bool operator==(const AllenHeath&, const AllenHeath&) = default;
};
struct Resolume {  // any OSC receiver
  std::string command;

  friend bool operator==(const Resolume&, const Resolume&) = default;
};
using Command = std::variant<GrandMa, Behringer, AllenHeath, Resolume>;

struct ControlTrack {
  std::string device;              // ControlDevice id, or empty
  std::optional<Command> command;  // none sends nothing

  friend bool operator==(const ControlTrack&, const ControlTrack&) = default;
};

enum class GoMode : std::uint8_t {
  SelectCue,
  PlayCue,
  StopCue,
  StopAllCues,
  StopAllCuesBefore,
  TimecodeStart,
  TimecodeStop,
};

struct GoTrack {
  GoMode mode = GoMode::SelectCue;
  // A cue id, or a timecode source id for TimecodeStart and TimecodeStop.
  std::string target;
  Duration fadeoverride;   // fade of the stopping actions
  Duration startoverride;  // where TimecodeStart starts the source
  FadeCurve fadecurve = FadeCurve::EqualPower;

  friend bool operator==(const GoTrack&, const GoTrack&) = default;
};

using TrackKind = std::variant<AudioTrack, ControlTrack, GoTrack>;

struct Track {
  std::string id;
  std::string name;
  Trigger trigger = Trigger::AfterPreviousWithDelay;
  Duration delay;
  std::uint32_t marker = 0;    // for AtMarker: the Marker id to start at
  std::vector<TrackTag> tags;  // all must hold for the track to play
  TrackKind kind;

  AudioTrack* audio() { return std::get_if<AudioTrack>(&kind); }
  const AudioTrack* audio() const { return std::get_if<AudioTrack>(&kind); }

  friend bool operator==(const Track&, const Track&) = default;
};

}  // namespace qv::model
