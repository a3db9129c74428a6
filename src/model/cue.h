// A cue: a named, numbered list of tracks that starts as one, with its loop,
// lock, auto-start window and timecode links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/duration.h"
#include "model/track.h"

namespace qv::model {

struct Cue {
  std::string id;
  std::string name;
  std::uint32_t number = 0;  // rows show at least three digits
  bool loop = false;         // play again when it has ended
  Duration loopcrossfade;    // kept through files and copies, used by nothing
  Duration trackcrossfade;   // between the cue's tracks; zero means none
  bool randomize_on_play = false;
  bool locked = false;      // survives every stop of all cues
  bool autoplay = false;    // start when the time of day enters the window
  std::string text;         // HTML
  std::string group;        // Group id, or empty
  Duration starttime;       // auto-start window, since local midnight;
  Duration endtime;         // a window opening after it closes spans midnight
  std::string tcrunsource;  // TimecodeSource run while the cue plays
  Duration tcrunstart;
  std::string tctriggersource;  // TimecodeSource whose time starts the cue
  Duration tctriggertime;
  std::vector<Track> tracks;  // cue order drives the track timing

  // Run time.
  bool finished = false;        // played since the last reset
  std::uint64_t analyzing = 0;  // analyses running for its tracks; GO refuses meanwhile

  friend bool operator==(const Cue&, const Cue&) = default;
};

}  // namespace qv::model
