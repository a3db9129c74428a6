/*
 * Looks up display names for the source project's outputs and control devices and matches them by
 * name against the open project. The prefills collect the ids that the source's cues refer to,
 * resolve each to a name and store the matching target id, so mapped_target can later answer for a
 * single row.
 */
#include "ui/windows/import_cues/import_sources.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "project/import.h"

namespace qv::ui::windows {
namespace {

// Gives the indices 0 to n-1, and nothing for a project without cues. The prefills pass them as
// the picks, so the mapping doesn't depend on what is ticked.
std::vector<std::size_t> every_cue(const model::Project& project) {
  std::vector<std::size_t> all(project.cues.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return all;
}

template <class Record>
std::string first_named(const std::vector<Record>& records, const std::string& name) {
  // The earliest match wins: with outputs x and y both named "Main", looking for "Main" gives x.
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const Record& record) { return record.name == name; });
  return it != records.end() ? it->id : std::string(project::kImportAsNew);
}

}  // namespace

std::string source_output_name(const model::Project& source, std::string_view output_id) {
  for (const auto& output : source.outputs) {
    if (output.id == output_id) return output.name;
  }
  for (const auto& cue : source.cues) {
    for (const auto& track : cue.tracks) {
      const model::AudioTrack* audio = track.audio();
      // An empty stored name is passed over, so a later track on the same output can still supply
      // one.
      if (audio && audio->output == output_id && !audio->outputname.empty()) {
        return audio->outputname;
      }
    }
  }
  return std::string(output_id);
}

std::string source_device_name(const model::Project& source, std::string_view device_id) {
  for (const auto& device : source.control_devices) {
    if (device.id == device_id) return device.name;
  }
  return std::string(device_id);
}

ImportMapping prefill_output_mapping(const model::Project& source, const model::Project& open) {
  ImportMapping mapping;
  for (const auto& id : project::referenced_output_ids(source, every_cue(source))) {
    mapping.emplace(id, first_named(open.outputs, source_output_name(source, id)));
  }
  return mapping;
}

ImportMapping prefill_device_mapping(const model::Project& source, const model::Project& open) {
  ImportMapping mapping;
  for (const auto& id : project::referenced_control_device_ids(source, every_cue(source))) {
    mapping.emplace(id, first_named(open.control_devices, source_device_name(source, id)));
  }
  return mapping;
}

std::string mapped_target(const ImportMapping& mapping, std::string_view id) {
  auto it = mapping.find(std::string(id));
  return it != mapping.end() ? it->second : std::string(project::kImportAsNew);
}

}  // namespace qv::ui::windows
