// The open show's outputs, control devices, timecode sources, tags and
// groups, changed through the store so that every view of the list is drawn
// again. The rules themselves live in project/project_ops.h.
//
//   add_output(*store);
//   links.add_default_output = default_output_adder(hosts);  // for new_project
//   remove_group(*store, id);   // shows all cues first when it was the active one
//
// UI thread only. Out-of-range indices and unknown ids change nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "model/project.h"
#include "platform/audio/audio_host.h"
#include "state/global_store.h"

namespace qv::state {

void add_output(GlobalStore& store);
// Adds nothing when the audio host layer has no default output device.
void add_default_output(GlobalStore& store, platform::audio::Hosts& hosts);
// The same step on a project not yet in a store, as new_project takes it.
std::function<void(model::Project&)> default_output_adder(platform::audio::Hosts& hosts);
void move_output(GlobalStore& store, std::size_t from, std::size_t to);
void remove_output(GlobalStore& store, std::size_t index);

void add_control_device(GlobalStore& store);
void move_control_device(GlobalStore& store, std::size_t from, std::size_t to);
void remove_control_device(GlobalStore& store, std::size_t index);

void add_timecode_source(GlobalStore& store);
void move_timecode_source(GlobalStore& store, std::size_t from, std::size_t to);
void remove_timecode_source(GlobalStore& store, std::size_t index);

void add_tag(GlobalStore& store, std::string name);
void remove_tag(GlobalStore& store, const std::string& tag_id);

std::string add_group(GlobalStore& store, std::string name);
void rename_group(GlobalStore& store, const std::string& group_id, std::string name);
// When the group is the one shown, the main window falls back to all cues
// before the group goes, so it never shows a group that does not exist.
void remove_group(GlobalStore& store, const std::string& group_id);

}  // namespace qv::state
