/*
 * Edits the lists of a project in place: outputs, control devices, timecode sources, tags and
 * groups. New items get their id from new_id. Both ways of adding an output end in append_output,
 * which also sets the default output, and removals keep related fields in step: the default
 * output, the tags of the tracks or the group of the cues. An index out of range changes nothing.
 */
#include "project/project_ops.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

#include "model/ids.h"

namespace qv::project {

namespace {

// Takes the item out at `from` and puts it back so that it ends at `to`.
template <class T>
void move_item(std::vector<T>& items, std::size_t from, std::size_t to) {
  // `to` is the final index: moving 0 to 2 in A B C D takes A out, leaving B C D, and inserts it
  // at 2, giving B C A D. With both indexes below the old size, the insertion point is at most the
  // end of the shortened list.
  if (from >= items.size() || to >= items.size()) return;
  T item = std::move(items[from]);
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(from));
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(to), std::move(item));
}

template <class T>
void remove_item(std::vector<T>& items, std::size_t index) {
  if (index >= items.size()) return;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
}

void append_output(model::Project& project, model::Output output) {
  // Tested before the push, so only an output added to an empty list becomes the default.
  if (project.outputs.empty()) project.settings.defaultoutput = output.id;
  project.outputs.push_back(std::move(output));
}

}  // namespace

std::optional<DefaultOutputDevice> default_output_device(platform::audio::Hosts& hosts) {
  auto host = hosts.default_host();
  if (!host) return std::nullopt;
  auto device = host->default_output_device();
  if (!device) return std::nullopt;
  auto id = device->id();
  if (!id) return std::nullopt;
  return DefaultOutputDevice{std::string(host->name()), id->text()};
}

std::string new_output_name(const model::Project& project) {
  // Takes the lowest free number, so with 1 and 3 in use the name ends in 2. The loop ends because
  // n outputs can block at most n candidates.
  for (std::size_t n = 1;; ++n) {
    std::string candidate = std::string(kNewOutputName) + " " + std::to_string(n);
    auto same = [&](const model::Output& o) { return o.name == candidate; };
    if (std::ranges::none_of(project.outputs, same)) return candidate;
  }
}

void add_output(model::Project& project) {
  model::Output output;
  output.id = model::new_id();
  output.name = new_output_name(project);
  append_output(project, std::move(output));
}

void add_default_output(model::Project& project, const DefaultOutputDevice& device) {
  model::Output output;
  output.id = model::new_id();
  output.name = kDefaultOutputName;
  output.type = device.host;
  output.device = device.device;
  append_output(project, std::move(output));
}

void move_output(model::Project& project, std::size_t from, std::size_t to) {
  move_item(project.outputs, from, to);
}

void remove_output(model::Project& project, std::size_t index) {
  // Needed although remove_item checks too, because the id is read first. The id is copied since
  // the erase overwrites or destroys the element.
  if (index >= project.outputs.size()) return;
  const std::string removed = project.outputs[index].id;
  remove_item(project.outputs, index);
  // With no output left the old id stays until the next output replaces it.
  if (removed == project.settings.defaultoutput && !project.outputs.empty()) {
    project.settings.defaultoutput = project.outputs.front().id;
  }
}

void add_control_device(model::Project& project) {
  model::ControlDevice device;
  device.id = model::new_id();
  device.name = kNewControlDeviceName;
  project.control_devices.push_back(std::move(device));
}

void move_control_device(model::Project& project, std::size_t from, std::size_t to) {
  move_item(project.control_devices, from, to);
}

void remove_control_device(model::Project& project, std::size_t index) {
  remove_item(project.control_devices, index);
}

void add_timecode_source(model::Project& project) {
  model::TimecodeSource source;
  source.id = model::new_id();
  source.name =
      std::string(kNewTimecodeName) + " " + std::to_string(project.timecode_sources.size() + 1);
  project.timecode_sources.push_back(std::move(source));
}

void move_timecode_source(model::Project& project, std::size_t from, std::size_t to) {
  move_item(project.timecode_sources, from, to);
}

void remove_timecode_source(model::Project& project, std::size_t index) {
  remove_item(project.timecode_sources, index);
}

void add_tag(model::Project& project, std::string name) {
  auto same = [&](const model::Tag& t) { return t.name == name; };
  // The comparison is exact, so names that differ in case are separate tags. It reads `name` and
  // so has to precede the move below.
  if (std::ranges::any_of(project.tags, same)) return;
  project.tags.push_back({.id = model::new_id(), .name = std::move(name), .active = false});
}

void remove_tag(model::Project& project, const std::string& tag_id) {
  std::erase_if(project.tags, [&](const model::Tag& t) { return t.id == tag_id; });
  for (model::Cue& cue : project.cues) {
    for (model::Track& track : cue.tracks) {
      std::erase_if(track.tags, [&](const model::TrackTag& t) { return t.id == tag_id; });
    }
  }
}

std::uint64_t new_group_color(const model::Project& project) {
  // Finds the lowest colour that no group uses: with 0, 1 and 3 taken, the answer is 2.
  for (std::uint64_t color = 0; color < kGroupColors; ++color) {
    auto uses = [&](const model::Group& g) { return g.color == color; };
    if (std::ranges::none_of(project.groups, uses)) return color;
  }
  // Every colour is in use, so the group count picks one in turn: as many groups as colours gives
  // 0, one more gives 1.
  return project.groups.size() % kGroupColors;
}

std::string add_group(model::Project& project, std::string name) {
  model::Group group{
      .id = model::new_id(), .name = std::move(name), .color = new_group_color(project)};
  // Copied before the group is moved into the list, as the moved-from id could not be returned.
  std::string id = group.id;
  project.groups.push_back(std::move(group));
  return id;
}

void rename_group(model::Project& project, const std::string& group_id, std::string name) {
  // An unknown id changes nothing. Unlike in add_tag, a name already in use is accepted.
  auto it = std::ranges::find(project.groups, group_id, &model::Group::id);
  if (it != project.groups.end()) it->name = std::move(name);
}

void remove_group(model::Project& project, const std::string& group_id) {
  std::erase_if(project.groups, [&](const model::Group& g) { return g.id == group_id; });
  for (model::Cue& cue : project.cues) {
    if (cue.group == group_id) cue.group.clear();
  }
}

}  // namespace qv::project
