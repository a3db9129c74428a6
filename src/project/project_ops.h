// The project-level lists of a show: outputs, control devices, timecode
// sources, tags and groups. New items get fixed defaults and a fresh id; the
// default output is kept pointing at an output; removing a tag or a group
// also removes what cues and tracks held of it.
//
//   add_output(project);                       // "New Output 1", now the default
//   remove_output(project, 0);                 // default moves to the first left
//   auto id = add_group(project, "Act 1");     // first colour no group uses
//
// Indices out of range and ids that match nothing change nothing. Removing an
// output, device or timecode source leaves the references to it dangling on
// purpose: rows and scheduling report them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "model/project.h"
#include "platform/audio/audio_host.h"

namespace qv::project {

inline constexpr const char* kNewOutputName = "New Output";
inline constexpr const char* kDefaultOutputName = "Default Output";
inline constexpr const char* kNewControlDeviceName = "New Control Device";
inline constexpr const char* kNewTimecodeName = "Timecode";
inline constexpr std::uint64_t kGroupColors = 8;

// The system's default output as an output names it: host name and device id text.
struct DefaultOutputDevice {
  std::string host;    // the output's `type`
  std::string device;  // the device's id text
};

// The default host's default output device; none when there is none or its
// id cannot be read.
std::optional<DefaultOutputDevice> default_output_device(platform::audio::Hosts& hosts);

// "New Output N" with the smallest N from 1 that no output is named exactly.
std::string new_output_name(const model::Project& project);

void add_output(model::Project& project);
// Appends "Default Output" on `device`; the first output becomes the default.
void add_default_output(model::Project& project, const DefaultOutputDevice& device);
void move_output(model::Project& project, std::size_t from, std::size_t to);
void remove_output(model::Project& project, std::size_t index);

void add_control_device(model::Project& project);
void move_control_device(model::Project& project, std::size_t from, std::size_t to);
void remove_control_device(model::Project& project, std::size_t index);

// Named after the count before it, even when that name is taken.
void add_timecode_source(model::Project& project);
void move_timecode_source(model::Project& project, std::size_t from, std::size_t to);
void remove_timecode_source(model::Project& project, std::size_t index);

// A name already used byte for byte is not added again.
void add_tag(model::Project& project, std::string name);
void remove_tag(model::Project& project, const std::string& tag_id);

// The first colour no group has; with all in use, the group count modulo 8.
std::uint64_t new_group_color(const model::Project& project);
std::string add_group(model::Project& project, std::string name);
void rename_group(model::Project& project, const std::string& group_id, std::string name);
// The group's cues end in no group.
void remove_group(model::Project& project, const std::string& group_id);

}  // namespace qv::project
