// The whole show in memory: its cues, outputs, console connections,
// timecode sources, tags and groups. The project file reader and writer live
// in the project library; the file path is kept beside the project, not in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/control_device.h"
#include "model/cue.h"
#include "model/output.h"
#include "model/timecode_source.h"

namespace qv::model {

// A switch that track tag conditions test.
struct Tag {
  std::string id;
  std::string name;
  bool active = false;

  friend bool operator==(const Tag&, const Tag&) = default;
};

struct Group {
  std::string id;
  std::string name;
  std::uint64_t color = 0;  // colour index; the UI has 0 to 7

  friend bool operator==(const Group&, const Group&) = default;
};

struct ProjectSettings {
  std::string name;           // display name, from the file name; not stored
  std::string defaultoutput;  // Output id new audio tracks use, or empty

  friend bool operator==(const ProjectSettings&, const ProjectSettings&) = default;
};

struct Project {
  ProjectSettings settings;
  std::vector<Cue> cues;
  std::vector<Output> outputs;
  std::vector<ControlDevice> control_devices;
  std::vector<TimecodeSource> timecode_sources;
  std::vector<Tag> tags;
  std::vector<Group> groups;
  // Largest cue number handed out so far; set from the cues on load.
  std::uint32_t highest_cue_number = 0;

  friend bool operator==(const Project&, const Project&) = default;
};

// Hands out the number for a new cue: one above the highest so far, which
// becomes the new highest. At the largest number it stays there rather than
// wrapping to 0, so a new cue never takes a number below existing ones.
std::uint32_t get_new_cue_number(Project& project);

}  // namespace qv::model
